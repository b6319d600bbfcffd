// The kinds of the table's keys and results against the wrappers' TypeScript: at every invoke of a paged
// command, the value sent under each key has the type the native reader of that kind accepts, and the
// reply is typed as the table's result.
import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import table from '../../commands/command_table.json';

interface Command {
  name: string;
  args: [string, string][];
  result: string;
  paged: boolean;
}
const commands = (table as { commands: Command[] }).commands;

// Integers and floats are all numbers to a page.
const expected: Record<string, string> = {
  string: 'string',
  string_list: 'string[]',
  bool: 'boolean',
  f64: 'number',
  u64: 'number',
  i32: 'number',
  u32: 'number',
  optional_string: 'string | null',
  settings: 'AppSettings',
};

function describeType(checker: ts.TypeChecker, type: ts.Type): string {
  const members = type.isUnion() ? type.types : [type];
  const nullable = members.some((t) => t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined));
  const rest = members.filter((t) => !(t.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined)));
  const all = (flag: ts.TypeFlags) => rest.length > 0 && rest.every((t) => t.flags & flag);
  let base: string;
  if (all(ts.TypeFlags.StringLike)) base = 'string';
  else if (all(ts.TypeFlags.BooleanLike)) base = 'boolean';
  else if (all(ts.TypeFlags.NumberLike)) base = 'number';
  else if (rest.length === 1 && checker.isArrayType(rest[0])) {
    const [element] = checker.getTypeArguments(rest[0] as ts.TypeReference);
    base = `${describeType(checker, element)}[]`;
  } else base = rest.map((t) => checker.typeToString(t)).join(' | ');
  return nullable ? `${base} | null` : base;
}

// Building the program reads the whole library typings: slow on a loaded machine, hence the limit.
test('every key of every paged command is sent with the type of its kind', { timeout: 180_000 }, () => {
  const file = fileURLToPath(new URL('./commands.ts', import.meta.url));
  const program = ts.createProgram([file], {
    strict: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    skipLibCheck: true,
    noEmit: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const sent = new Map<string, Record<string, string>[]>();
  const visit = (node: ts.Node) => {
    if (
      ts.isCallExpression(node) &&
      ts.isIdentifier(node.expression) &&
      node.expression.text === 'invoke' &&
      node.arguments.length === 2 &&
      ts.isStringLiteral(node.arguments[0]) &&
      ts.isObjectLiteralExpression(node.arguments[1])
    ) {
      const keys: Record<string, string> = {};
      for (const prop of node.arguments[1].properties) {
        const type = ts.isShorthandPropertyAssignment(prop)
          ? checker.getTypeOfSymbolAtLocation(checker.getShorthandAssignmentValueSymbol(prop)!, prop)
          : ts.isPropertyAssignment(prop)
            ? checker.getTypeAtLocation(prop.initializer)
            : undefined;
        keys[prop.name!.getText()] = type ? describeType(checker, type) : 'not a plain key';
      }
      const name = node.arguments[0].text;
      sent.set(name, [...(sent.get(name) ?? []), keys]);
    }
    ts.forEachChild(node, visit);
  };
  visit(program.getSourceFile(file)!);

  const mismatches: string[] = [];
  for (const c of commands.filter((c) => c.paged)) {
    const calls = sent.get(c.name);
    if (!calls) {
      mismatches.push(`${c.name}: no invoke with an object literal in web/api/commands.ts`);
      continue;
    }
    for (const keys of calls) {
      for (const [key, kind] of c.args) {
        if (keys[key] !== expected[kind]) mismatches.push(`${c.name}.${key}: ${kind} sent as ${keys[key] ?? 'nothing'}`);
      }
    }
  }
  expect(mismatches).toEqual([]);
});

// A result kind as the wrappers type the reply; undefined for a kind outside the table's vocabulary
// (a record's or a list's type by name, "X|null" for one that may be none).
function resultType(kind: string): string | undefined {
  const plain: Record<string, string> = {
    unit: 'null',
    bool: 'boolean',
    string: 'string',
    optional_string: 'string | null',
    binary: 'ArrayBuffer',
    'string[]': 'string[]',
  };
  if (kind in plain) return plain[kind];
  const named = /^([A-Z]\w*(?:\[\])?)(\|null)?$/.exec(kind);
  return named ? (named[2] ? `${named[1]} | null` : named[1]) : undefined;
}

test('the reply of every paged command is typed as its result kind', () => {
  const file = fileURLToPath(new URL('./commands.ts', import.meta.url));
  const code = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.ES2022, true);
  const typed = new Map<string, string[]>();
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'invoke' && ts.isStringLiteral(node.arguments[0])) {
      const name = node.arguments[0].text;
      typed.set(name, [...(typed.get(name) ?? []), node.typeArguments?.[0]?.getText() ?? 'no type argument']);
    }
    ts.forEachChild(node, visit);
  };
  visit(code);
  const mismatches: string[] = [];
  for (const c of commands.filter((c) => c.paged)) {
    const expected = resultType(c.result);
    if (expected === undefined) mismatches.push(`${c.name}: ${c.result} is not a result kind`);
    for (const written of typed.get(c.name) ?? ['no invoke']) {
      if (written !== expected) mismatches.push(`${c.name}: ${c.result} typed as ${written}`);
    }
  }
  expect(mismatches).toEqual([]);
});
