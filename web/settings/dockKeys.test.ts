import { describe, expect, it } from 'vitest';
import { displayName, dockPathCompareKey, lastPathSegment, webAddressKey } from './dockKeys';

describe('web address key', () => {
  it.each([
    ['https://example.com/docs/', 'https://example.com/docs'],
    ['https://example.com/docs#part', 'https://example.com/docs'],
    ['  https://example.com/docs//#x ', 'https://example.com/docs'],
    ['https://example.com/', 'https://example.com/'],
    ['https://example.com', 'https://example.com/'],
    ['https://EXAMPLE.com/Docs', 'https://example.com/Docs'],
    ['https://example.com/a/?q=1#f', 'https://example.com/a?q=1'],
    ['example.com/docs//', 'example.com/docs'],
  ])('%j gives %j', (address, key) => {
    expect(webAddressKey(address)).toBe(key);
  });

  it('refuses a trailing slash or a fragment as the same address, but not another letter case of the path', () => {
    const same = (a: string, b: string) => webAddressKey(a) === webAddressKey(b);
    expect(same('https://example.com/docs', 'https://example.com/docs/')).toBe(true);
    expect(same('https://example.com/docs', 'https://example.com/docs#top')).toBe(true);
    expect(same('https://example.com/docs', 'https://example.com/Docs')).toBe(false);
  });
});

describe('path key and display names', () => {
  it.each([
    ['C:\\Tools\\App.EXE', 'c:\\tools\\app.exe'],
    [' C:/Tools/app.exe ', 'c:\\tools\\app.exe'],
    ['C:\\Tools\\\\', 'c:\\tools'],
    ['C:\\', 'c:\\'],
    ['C:/', 'c:\\'],
    ['shell:RecycleBinFolder', 'shell:recyclebinfolder'],
  ])('path %j gives %j', (path, key) => {
    expect(dockPathCompareKey(path)).toBe(key);
  });

  it('paths differing only in letter case, slash direction or a trailing backslash are one entry', () => {
    const key = dockPathCompareKey('C:\\Work\\Plan.docx');
    for (const other of ['c:\\work\\plan.DOCX', 'C:/Work/Plan.docx', 'C:\\Work\\Plan.docx\\']) {
      expect(dockPathCompareKey(other)).toBe(key);
    }
  });

  it.each([
    ['Notepad.lnk', 'Notepad'],
    ['  report.final.docx ', 'report.final'],
    ['README', 'README'],
    ['archive.tar.gz', 'archive.tar'],
    ['C:\\dir.d\\file', 'C:\\dir.d\\file'],
    ['name.', 'name'],
  ])('display name of %j is %j', (name, shown) => {
    expect(displayName(name)).toBe(shown);
  });

  it('takes the last segment of a path for a picked file', () => {
    expect(displayName(lastPathSegment('C:\\Users\\user\\Desktop\\微信.lnk'))).toBe('微信');
    expect(lastPathSegment('D:/Games/run.exe/')).toBe('run.exe');
  });
});
