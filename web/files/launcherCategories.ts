// The launcher's categories: the stored list, explicit assignments by application name, and the automatic
// category from the lower-cased name.
import { DEFAULT_LAUNCHER_CATEGORIES } from '../api';

export { DEFAULT_LAUNCHER_CATEGORIES };
export const ALL_CATEGORY = '全部';
export const OTHER_CATEGORY = '其他';

const RULES: readonly (readonly [string, readonly string[]])[] = [
  ['系统', ['this.pc', 'recycle.bin']],
  ['沟通', ['wechat', '微信', 'qq', 'discord', 'slack', 'telegram', 'skype', 'whatsapp', 'chat', 'meeting', '会议', 'teams', 'zoom', 'dingtalk', '钉钉', 'feishu', '飞书', 'mail', 'outlook', '邮箱', '邮件', 'collaboration', 'communication', 'im']],
  ['设计', ['photoshop', 'illustrator', 'premiere', 'figma', 'blender', 'coreldraw', 'autocad', 'paint', 'creative', 'design', '设计', 'cad', 'sketch', 'xd', '三维', '渲染', '画图', '绘图', '3d', 'maya', 'max']],
  ['开发', ['antigravity', 'cursor', 'visual studio', 'code', 'git', 'github', 'terminal', '终端', 'powershell', 'cmd', '命令提示符', 'docker', 'python', 'node', 'java', 'rust', 'compiler', '开发', 'ide', 'editor', '编辑器', 'sublime', 'vim', 'unity', 'unreal']],
  ['办公', ['word', 'excel', 'powerpoint', 'ppt', 'office', 'pdf', 'wps', 'access', 'onenote', 'document', '文档', '表格', '演示', '幻灯', '文字', 'xmind', 'mindnode', '思维导图', 'project', 'visio']],
  ['娱乐', ['steam', 'epic', 'game', '游戏', 'music', 'player', 'video', 'netease', 'spotify', '网易云', 'bilibili', '哔哩哔哩', '爱奇艺', 'youku', '优酷', 'qq音乐', '影视', '腾讯视频', '播放器']],
  ['系统', ['control panel', '控制面板', 'settings', '设置', 'explorer', '资源管理器', '此电脑', '我的电脑', '垃圾桶', '回收站', 'finder', '任务管理器', 'disk', '磁盘', 'system', '系统', '设备管理器', '安全中心']],
  ['工具', ['chrome', 'edge', 'firefox', 'browser', '浏览器', 'safari', 'calculator', '计算器', 'notepad', '记事本', 'winrar', '7-zip', 'zip', 'tar', '压缩', '截图', '剪贴板', '输入法', '杀毒', '清理', '网速', '加速器', 'vpn', '云盘', '网盘', 'tool', '工具']],
];

function occurrences(text: string, word: string): number[] {
  const starts: number[] = [];
  for (let at = text.indexOf(word); at !== -1; at = text.indexOf(word, at + 1)) starts.push(at);
  return starts;
}

// The first rule with a word in the name wins. A word found only inside a longer found word is that
// word's, not its own: "im" in "sublime", "ide" in "video" and "qq" in "qq音乐" would file Sublime Text
// under 沟通, a video player under 开发 and QQ音乐 under 沟通.
export function automaticCategory(name: string): string {
  const lower = name.toLowerCase();
  const found = RULES.flatMap(([category, words]) => words.filter((word) => lower.includes(word)).map((word) => ({ category, word })));
  const spans = found.flatMap(({ word }) => occurrences(lower, word).map((start) => ({ start, end: start + word.length })));
  const standsAlone = (word: string) =>
    occurrences(lower, word).some(
      (start) => !spans.some((span) => span.end - span.start > word.length && span.start <= start && start + word.length <= span.end),
    );
  return found.find(({ word }) => standsAlone(word))?.category ?? OTHER_CATEGORY;
}

export type Assignments = Readonly<Record<string, string>>;

export function categoryOf(name: string, assignments: Assignments): string {
  const own = assignments[name];
  return typeof own === 'string' && own !== '' ? own : automaticCategory(name);
}

// The applications go to category `target`, or back to their automatic one when `target` is null.
export function assignNames(assignments: Assignments, names: readonly string[], target: string | null): Record<string, string> {
  const next = { ...assignments };
  for (const name of names) {
    if (target === null) delete next[name];
    else next[name] = target;
  }
  return next;
}

// A renamed application keeps the category it was given.
export function renameAssigned(assignments: Assignments, from: string, to: string, category: string): Record<string, string> {
  const next = { ...assignments };
  delete next[from];
  next[to] = category;
  return next;
}

// Trimmed, blank and repeated names dropped, "全部" first; not a list gives the defaults.
export function normalizeLauncherCategories(value: unknown): string[] {
  if (!Array.isArray(value)) return [...DEFAULT_LAUNCHER_CATEGORIES];
  const names: string[] = [ALL_CATEGORY];
  for (const entry of value) {
    if (typeof entry !== 'string') continue;
    const name = entry.trim();
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}

export function normalizeAssignments(value: unknown): Record<string, string> {
  const result: Record<string, string> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return result;
  for (const [key, category] of Object.entries(value)) if (typeof category === 'string' && category !== '') result[key] = category;
  return result;
}

export function normalizeNameList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((entry): entry is string => typeof entry === 'string' && entry !== ''))];
}

// Six characters and "...", only where that is shorter than the name itself.
export function shortName(name: string, limit = 6): string {
  const chars = Array.from(name);
  return chars.length > limit + 3 ? `${chars.slice(0, limit).join('')}...` : name;
}

export type NameCheck = 'ok' | 'required' | 'duplicate' | 'reserved';

export function checkCategoryName(name: string, existing: readonly string[], allowed?: string): NameCheck {
  const trimmed = name.trim();
  if (!trimmed) return 'required';
  if (trimmed === ALL_CATEGORY) return 'reserved';
  if (trimmed !== allowed && existing.includes(trimmed)) return 'duplicate';
  return 'ok';
}

export interface CategoryState {
  categories: string[];
  assignments: Record<string, string>;
}

// Assignments to the old name follow it, and the applications that fell under it automatically get an
// explicit assignment, so renaming never scatters a category's members.
export function renameCategory(state: CategoryState, from: string, to: string, appNames: readonly string[]): CategoryState {
  if (from === ALL_CATEGORY || to === ALL_CATEGORY) return state;
  const assignments: Record<string, string> = {};
  for (const [name, category] of Object.entries(state.assignments)) assignments[name] = category === from ? to : category;
  for (const name of appNames) if (!(name in assignments) && automaticCategory(name) === from) assignments[name] = to;
  return { categories: state.categories.map((c) => (c === from ? to : c)), assignments };
}

export function deleteCategory(state: CategoryState, name: string): CategoryState {
  if (name === ALL_CATEGORY) return state;
  const assignments = Object.fromEntries(Object.entries(state.assignments).filter(([, c]) => c !== name));
  return { categories: state.categories.filter((c) => c !== name), assignments };
}

// "全部" stays first whatever the drag did.
export function reorderCategories(categories: readonly string[], from: number, to: number): string[] {
  if (from <= 0 || to <= 0 || from >= categories.length || to >= categories.length) return [...categories];
  const next = [...categories];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
