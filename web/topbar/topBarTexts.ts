// The top bar's own texts (tooltips and accessible names), Chinese and English.
import type { Locale } from '../common/uiTexts';

export type TopBarTextKey = keyof typeof zh;

const zh = {
  label: '岚狸桌面顶部栏',
  tools: '桌面工具',
  status: '系统状态',
  appearance: '更改主题',
  settings: '设置',
  stickyNote: '便签',
  inputMethod: '切换输入法',
  bluetooth: '蓝牙设置',
  wifi: '无线网络设置',
  sound: '声音设置',
  brightness: '显示器亮度设置',
  battery: '电池设置',
  calendar: '打开日历',
  time: '打开时间',
  play: '播放',
  pause: '暂停',
  weather: '天气',
  weatherLoading: '天气加载中',
};

const en: Record<TopBarTextKey, string> = {
  label: 'Orvelane Desktop top bar',
  tools: 'Desktop tools',
  status: 'System status',
  appearance: 'Change theme',
  settings: 'Settings',
  stickyNote: 'Sticky note',
  inputMethod: 'Switch input method',
  bluetooth: 'Bluetooth settings',
  wifi: 'Wi-Fi settings',
  sound: 'Sound settings',
  brightness: 'Display brightness settings',
  battery: 'Battery settings',
  calendar: 'Open calendar',
  time: 'Open clock',
  play: 'Play',
  pause: 'Pause',
  weather: 'Weather',
  weatherLoading: 'Loading weather',
};

export const TOP_BAR_TEXTS: Readonly<Record<Locale, Readonly<Record<TopBarTextKey, string>>>> = { zh, en };
