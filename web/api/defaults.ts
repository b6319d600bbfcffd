// Default lists shared by the settings dialog, the launcher and the file browser (equal to the native defaults).
export const DEFAULT_LAUNCHER_CATEGORIES = ['全部', '办公', '设计', '开发', '沟通', '娱乐', '工具', '系统', '其他'] as const;

export interface FileCategoryDefault {
  id: string;
  custom: false;
}
export const DEFAULT_FILE_CATEGORIES: readonly FileCategoryDefault[] = [
  'all',
  'archive',
  'folder',
  'document',
  'image',
  'video',
  'other',
].map((id) => ({ id, custom: false as const }));

export const DEFAULT_FILE_LOCATIONS = [{ id: 'desktop', name: 'desktop', kind: 'desktop' }] as const;
