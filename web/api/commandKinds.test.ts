// The kinds of the table's keys against the wrappers' TypeScript: at every invoke of a paged command,
// the value sent under each key has the type the native reader of that kind accepts.
import { expect, test } from 'vitest';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import table from '../../commands/command_table.json';

interface Command {
  name: string;
  args: [string, string][];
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
