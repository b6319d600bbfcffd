// The top bar: its master switch (which shows or hides the top-bar window) and the switches of its
// groups, each disabled while a switch above it is off.
import type { AppSettings, SettingKey } from '../api';
import { hideTopBarWindow, isSettingOn, showTopBarWindow, syncTopBarZOrder } from '../api';
import { SwitchRow } from './controls';
import { useDialog } from './dialogContext';

interface Row {
  key: SettingKey;
  label: string;
  sub?: string;
  indent?: boolean;
  // The switches that must be on for this one to be enabled.
  needs: readonly SettingKey[];
}

// Every text of the tab is fixed Chinese, whatever the language.
interface Group {
  heading: string;
  rows: readonly Row[];
}

const left: SettingKey[] = ['topBarEnabled', 'topBarLeftEnabled'];
const right: SettingKey[] = ['topBarEnabled', 'topBarRightEnabled'];
const sub = (keys: SettingKey[], labels: string[], needs: SettingKey[]): Row[] =>
  keys.map((key, i) => ({ key, label: labels[i], indent: true, needs }));

export const TOP_BAR_GROUPS: readonly Group[] = [
  { heading: '顶部信息栏', rows: [{ key: 'topBarEnabled', label: '整体开关', sub: '关闭后整条顶部信息栏隐藏', needs: [] }] },
  {
    heading: '岚狸功能',
    rows: [
      { key: 'topBarLeftEnabled', label: '整体开关', needs: ['topBarEnabled'] },
      ...sub(['topBarLeftAppearance', 'topBarLeftSettings', 'topBarLeftStickyNote', 'topBarLeftBrand'], ['换肤', '设置', '便签', '名称'], left),
    ],
  },
  {
    heading: '灵动岛',
    rows: [{ key: 'topBarCenterEnabled', label: '整体开关', sub: '控制顶部栏中间的媒体与天气区域', needs: ['topBarEnabled'] }],
  },
  {
    heading: '系统功能',
    rows: [
      { key: 'topBarRightEnabled', label: '整体开关', needs: ['topBarEnabled'] },
      ...sub(
        [
          'topBarRightTime',
          'topBarRightDate',
          'topBarRightBrightness',
          'topBarRightSound',
          'topBarRightNetwork',
          'topBarRightBluetooth',
          'topBarRightTray',
          'topBarRightInputMethod',
          'topBarRightBattery',
        ],
        ['时间', '日期', '亮度', '声音', '网络', '蓝牙', '托盘图标', '输入法', '电池'],
        right,
      ),
    ],
  },
];

export const topBarRowDisabled = (row: Row, record: AppSettings): boolean => row.needs.some((key) => record[key] === false);

export function TopBarTab() {
  const { shown, save, commandFailed } = useDialog();

  const toggle = async (row: Row) => {
    if (topBarRowDisabled(row, shown)) return;
    const value = !isSettingOn(shown, row.key);
    const saved = await save({ [row.key]: value });
    if (!saved || row.key !== 'topBarEnabled') return;
    try {
      if (saved.topBarEnabled === false) {
        await hideTopBarWindow();
      } else {
        await showTopBarWindow();
        await syncTopBarZOrder();
      }
    } catch (reason) {
      commandFailed(reason);
    }
  };

  return (
    <div className="settings-tab settings-tab-top-bar">
      {TOP_BAR_GROUPS.map((group) => (
        <div key={group.heading} className="settings-group">
          <div className="settings-group-heading">{group.heading}</div>
          {group.rows.map((row) => (
            <SwitchRow
              key={row.key}
              label={row.label}
              sub={row.sub}
              indent={row.indent}
              checked={isSettingOn(shown, row.key)}
              disabled={topBarRowDisabled(row, shown)}
              onChange={() => void toggle(row)}
            />
          ))}
        </div>
      ))}
    </div>
  );
}
