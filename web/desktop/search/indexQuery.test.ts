// The index query on a manual clock, against an index whose answers the test scripts.
import { describe, expect, it } from 'vitest';
import type { IndexedItem, LocalSearchResult, SearchIndexStatus } from '../../api';
import { manualClock } from '../../common/clock';
import { createIndexQuery } from './indexQuery';

const item = (path: string): IndexedItem => ({ name: path.split('\\').pop()!, path, kind: 'document', size: 1, modifiedAt: null });
const answer = (query: string, phase: SearchIndexStatus['phase'], items: IndexedItem[] = [], total = items.length): LocalSearchResult => ({
  query,
  items,
  counts: { all: total, document: total, folder: 0, image: 0, audioVideo: 0, archive: 0, executable: 0, other: 0 },
  total,
  offset: 0,
  limit: 50,
  status: { phase, indexedCount: 0, updatedAt: null, truncated: false, rootCount: 1, error: null },
});

type Reply = LocalSearchResult | 'fails' | 'never' | { after: number; answer: LocalSearchResult };

// Each ask takes the next reply; the last one repeats.
function world(replies: Reply[]) {
  const clock = manualClock();
  const asked: string[] = [];
  const query = createIndexQuery((q, category, offset, limit) => {
    asked.push(`${clock.now()} ${q} ${category} ${offset} ${limit}`);
    const reply = replies.length > 1 ? replies.shift()! : replies[0];
    if (reply === 'fails') return Promise.reject(new Error('down'));
    if (reply === 'never') return new Promise(() => {});
    if ('after' in reply) return new Promise((resolve) => clock.later(reply.after, () => resolve(reply.answer)));
    return Promise.resolve(reply);
  }, clock);
  return { clock, asked, query };
}

describe('the index query', () => {
  it.each([
    ['building, failing, then ready', ['building', 'fails', 'ready'], [0, 600, 1200], false],
    ['never answering: 8 s, then again 600 ms later', ['never'], [0, 8600], true],
    ['an index in error stops asking', ['error'], [0], false],
  ] as const)('%s', async (_, phases, times, searching) => {
    const replies: Reply[] = phases.map((p) => (p === 'fails' || p === 'never' ? p : answer('report', p, p === 'ready' ? [item('C:\\report.txt')] : [], 7)));
    const { clock, asked, query } = world(replies);
    query.ask('report', 'all');
    await clock.advanceTo(9000);
    expect(asked.map((a) => Number(a.split(' ')[0]))).toEqual(times);
    expect(query.state().searching).toBe(searching);
  });

  it('keeps the counts of the last ready answer and drops an answer for an older query', async () => {
    const { clock, query } = world([answer('report', 'ready', [item('C:\\report.txt')], 7), { after: 100, answer: answer('old', 'ready', [item('C:\\old.txt')], 1) }, answer('new', 'building')]);
    query.ask('report', 'all');
    await clock.settle();
    query.ask('old', 'all');
    query.ask('new', 'all');
    await clock.advanceTo(300);
    expect(query.state()).toMatchObject({ result: null, remembered: { query: 'report' }, searching: true, status: { phase: 'building' } });
  });

  it('appends the next page without paths already held, one page at a time', async () => {
    const first = Array.from({ length: 50 }, (_, i) => item(`C:\\n${i}.txt`));
    const { clock, asked, query } = world([
      answer('n', 'ready', first, 60),
      { after: 50, answer: { ...answer('n', 'ready', [item('C:\\N49.txt'), item('C:\\n50.txt')], 60), offset: 50 } },
    ]);
    query.ask('n', 'document');
    await clock.settle();
    query.loadMore('n', 'document');
    query.loadMore('n', 'document');
    expect(query.state().loadingMore).toBe(true);
    await clock.advanceTo(50);
    expect(asked).toEqual(['0 n document 0 50', '0 n document 50 50']);
    expect(query.state().result?.items.map((i) => i.path).slice(-2)).toEqual(['C:\\n49.txt', 'C:\\n50.txt']);
    expect(query.state().loadingMore).toBe(false);
  });
});
