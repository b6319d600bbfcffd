// The top bar page's binding to native code, the widgets' weather and the browser's frames.
import * as api from '../api';
import { frameOrSoon } from '../common/clock';
import { fetchWeather, readSelectedWeatherCity } from '../shared/weatherData';
import type { TopBarPorts } from './topBarPage';

export function topBarBridge(): Omit<TopBarPorts, 'trayPictures'> {
  return {
    loadSettings: api.loadSettings,
    markTopBarReady: api.markTopBarReady,
    showTopBarWindow: api.showTopBarWindow,
    syncTopBarZOrder: api.syncTopBarZOrder,
    getVisibleTrayIcons: api.getVisibleTrayIcons,
    invokeVisibleTrayIcon: api.invokeVisibleTrayIcon,
    getTopBarSystemState: api.getTopBarSystemState,
    getSystemMediaState: api.getSystemMediaState,
    toggleSystemMediaPlayPause: api.toggleSystemMediaPlayPause,
    getSystemInputMethod: api.getSystemInputMethod,
    switchSystemInputMethod: api.switchSystemInputMethod,
    openUrl: api.openUrl,
    showNativeVolumePopup: api.showNativeVolumePopup,
    showNativeBrightnessPopup: api.showNativeBrightnessPopup,
    onSettingsUpdated: api.onSettingsUpdated,
    onSystemTrayIconsChanged: api.onSystemTrayIconsChanged,
    onSystemTrayOverflowInteractionChanged: api.onSystemTrayOverflowInteractionChanged,
    onRunningAppsChanged: (cb) => api.onRunningAppsChanged((apps) => cb(apps)),
    onTaskbarVisibilityChanged: api.onTaskbarVisibilityChanged,
    onSystemInputMethodChanged: api.onSystemInputMethodChanged,
    onWeatherUpdated: api.onWeatherUpdated,
    readWeather: (signal) => fetchWeather(signal, { city: readSelectedWeatherCity() }),
    openDockSystemTool: api.openDockSystemTool,
    sendTopBarAction: api.sendTopBarAction,
    frame: (cb) => frameOrSoon(cb),
  };
}
