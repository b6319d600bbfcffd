// The page side of app/records/event_table.json: the names, each event's payload type, and which
// events the pages send and to which window. (The native side cannot name an event or a payload kind
// the table does not give: records::event.)
import { describe, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import ts from 'typescript';
import table from '../../app/records/event_table.json';
import { EVENTS } from './eventNames';

interface TableEvent {
  name: string;
  from: ('native' | 'page')[];
  to: string;
  payload: string;
}
const events = (table as { events: TableEvent[] }).events;
const byName = new Map(events.map((e) => [e.name, e]));
const camel = (name: string) => name.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());

const source = (file: string) =>
  ts.createSourceFile(file, readFileSync(new URL(file, import.meta.url), 'utf8'), ts.ScriptTarget.ES2022, true);

// A payload kind as the pages write its type; undefined for a kind outside the table's vocabulary.
function payloadType(kind: string): string | undefined {
  const primitive: Record<string, string> = { null: 'null', bool: 'boolean', u64: 'number', string: 'string', json: 'unknown' };
  if (kind in primitive) return primitive[kind];
  return /^[A-Z]\w*(\[\])?$/.test(kind) ? kind : undefined;
}

// The names the api's record modules export (the settings record's is settingsRecord.ts).
function exportedTypes(): Set<string> {
  const names = new Set<string>();
  for (const file of ['./types.ts', './settingsRecord.ts']) {
    for (const node of source(file).statements) {
      if ((ts.isInterfaceDeclaration(node) || ts.isTypeAliasDeclaration(node)) && node.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword))
        names.add(node.name.text);
    }
  }
  return names;
}

// The property types of EventPayloads as written.
function declaredPayloads(): Map<string, string> {
  const out = new Map<string, string>();
  for (const node of source('./eventNames.ts').statements) {
    if (!ts.isInterfaceDeclaration(node) || node.name.text !== 'EventPayloads') continue;
    for (const member of node.members) {
      if (ts.isPropertySignature(member) && member.type && ts.isStringLiteral(member.name)) out.set(member.name.text, member.type.getText());
    }
  }
  return out;
}

// Every send in web/api: the event's key in EVENTS and the window it goes to ('all' for emit and send).
function sends(): { file: string; key: string; to: string }[] {
  const out: { file: string; key: string; to: string }[] = [];
  for (const file of ['./events.ts', './commands.ts']) {
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
        const fn = node.expression.text;
        const targeted = fn === 'emitTo' || fn === 'sendTo';
        if (targeted || fn === 'emit' || fn === 'send') {
          const [first, second] = node.arguments;
          const event = targeted ? second : first;
          if (event && ts.isPropertyAccessExpression(event) && event.expression.getText() === 'EVENTS') {
            const to = targeted ? (ts.isStringLiteral(first) ? first.text : `not a literal: ${first.getText()}`) : 'all';
            out.push({ file, key: event.name.text, to });
          }
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source(file));
  }
  return out;
}

describe('the event table and web/api', () => {
  test('EVENTS holds each event of the table under its camelCase name, and no other', () => {
    expect(Object.entries(EVENTS).sort()).toEqual(events.map((e) => [camel(e.name), e.name]).sort());
  });

  test('each payload type is the one of its kind', () => {
    const declared = declaredPayloads();
    const types = exportedTypes();
    const mismatches: string[] = [];
    for (const e of events) {
      const expected = payloadType(e.payload);
      if (expected === undefined) mismatches.push(`${e.name}: ${e.payload} is not a payload kind`);
      else if (declared.get(e.name) !== expected) mismatches.push(`${e.name}: ${e.payload} written as ${declared.get(e.name) ?? 'nothing'}`);
      const named = expected?.replace(/\[\]$/, '');
      if (named && /^[A-Z]/.test(named) && !types.has(named)) mismatches.push(`${e.name}: no type ${named} in web/api/types.ts or settingsRecord.ts`);
    }
    for (const name of declared.keys()) if (!byName.has(name)) mismatches.push(`${name}: a payload of no event in the table`);
    expect(mismatches).toEqual([]);
  });

  test('pages send only the events the table gives them, to its window', () => {
    const wrong = sends()
      .map((s) => ({ ...s, event: byName.get(EVENTS[s.key as keyof typeof EVENTS]) }))
      .filter((s) => !s.event || !s.event.from.includes('page') || s.event.to !== s.to)
      .map((s) => `${s.file}: ${s.key} sent to ${s.to}; the table: ${s.event ? `from ${s.event.from.join(', ') || 'nobody'} to ${s.event.to}` : 'no such event'}`);
    expect(wrong).toEqual([]);
    const sent = new Set<string>(sends().map((s) => EVENTS[s.key as keyof typeof EVENTS]));
    expect(events.filter((e) => e.from.includes('page') && !sent.has(e.name)).map((e) => e.name)).toEqual([]);
  });
});
