// Holds a call, an answer or an event to the page's contract with the back end (contract.json,
// generated from the back end's own descriptions). Arguments are checked as the back end's
// reader takes them, except that a key it would skip is refused here: the page sends only
// what the back end reads. Answers and events must have the contract's shape.
import contract from '../contract.json';

type Type = string | { list: Type } | { optional: Type } | { tuple: Type[] } | { record: string };
interface FieldDesc {
  presence: 'required' | 'optional' | 'defaulted';
  alias?: string;
  written: boolean;
  type: Type;
}
interface RecordDesc {
  allOptional: boolean;
  fields: Record<string, FieldDesc>;
}
interface Contract {
  commands: Record<string, { args: Record<string, { required: boolean; type: Type }>; answer: Type }>;
  events: Record<string, Type[]>;
  records: Record<string, RecordDesc>;
}
const C = contract as unknown as Contract;

const LIMITS: Record<string, [number, number]> = {
  i64: [Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
  u64: [0, Number.MAX_SAFE_INTEGER],
  u32: [0, 2 ** 32 - 1],
  u16: [0, 2 ** 16 - 1],
};

const show = (v: unknown) => {
  const s = JSON.stringify(v);
  return s === undefined ? String(v) : s.length > 60 ? `${s.slice(0, 57)}...` : s;
};
const describeType = (t: Type): string =>
  typeof t === 'string'
    ? t
    : 'list' in t
      ? `list of ${describeType(t.list)}`
      : 'optional' in t
        ? `${describeType(t.optional)} or null`
        : 'tuple' in t
          ? `[${t.tuple.map(describeType).join(', ')}]`
          : `record ${t.record}`;

// What is wrong with `v` as a value of type `t` at `path`; reading: as the back end reads an
// argument (fields it may go without can be left out), else as the back end writes an answer.
function problems(t: Type, v: unknown, path: string, reading: boolean, out: string[]): void {
  const wrong = () => {
    out.push(`${path}: expected ${describeType(t)}, got ${show(v)}`);
  };
  if (v === undefined) {
    out.push(`${path}: no value`);
    return;
  }
  if (typeof t === 'string') {
    switch (t) {
      case 'text':
        if (typeof v !== 'string') wrong();
        return;
      case 'bool':
        if (typeof v !== 'boolean') wrong();
        return;
      case 'f32':
      case 'f64':
        if (typeof v !== 'number' || !Number.isFinite(v)) wrong();
        return;
      case 'null':
        if (v !== null) wrong();
        return;
      case 'json':
      case 'unknown':
        return;
      default: {
        const range = LIMITS[t];
        if (!range) out.push(`${path}: the contract names no type ${t}`);
        else if (!Number.isInteger(v) || (v as number) < range[0] || (v as number) > range[1]) wrong();
        return;
      }
    }
  }
  if ('optional' in t) {
    if (v !== null) problems(t.optional, v, path, reading, out);
    return;
  }
  if ('list' in t) {
    if (!Array.isArray(v)) return wrong();
    v.forEach((e, i) => problems(t.list, e, `${path}[${i}]`, reading, out));
    return;
  }
  if ('tuple' in t) {
    if (!Array.isArray(v) || v.length !== t.tuple.length) return wrong();
    t.tuple.forEach((p, i) => problems(p, v[i], `${path}[${i}]`, reading, out));
    return;
  }
  const rec = C.records[t.record];
  if (!rec) {
    out.push(`${path}: the contract has no record ${t.record}`);
    return;
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return wrong();
  const given = v as Record<string, unknown>;
  const byKey = new Map<string, [string, FieldDesc]>();
  for (const [key, f] of Object.entries(rec.fields)) {
    if (!reading && !f.written) continue;
    byKey.set(key, [key, f]);
    if (reading && f.alias) byKey.set(f.alias, [key, f]);
  }
  const seen = new Set<string>();
  for (const [k, value] of Object.entries(given)) {
    const hit = byKey.get(k);
    if (!hit) {
      out.push(`${path}: unknown field \`${k}\` (${t.record} reads ${[...byKey.keys()].map((x) => `\`${x}\``).join(', ')})`);
      continue;
    }
    const [key, f] = hit;
    if (seen.has(key)) out.push(`${path}: duplicate field \`${key}\``);
    seen.add(key);
    if (value === null && reading && f.presence === 'optional') continue;
    problems(f.type, value, `${path}.${k}`, reading, out);
  }
  // A test's answer may leave fields out (a part of a record the page does not read); what it
  // gives has the contract's names and types.
  if (!reading) return;
  for (const [key, f] of Object.entries(rec.fields)) {
    if (!seen.has(key) && !rec.allOptional && f.presence === 'required') out.push(`${path}: missing field \`${key}\``);
  }
}

// What the back end would refuse (or skip) in the arguments of `cmd`.
export function argProblems(cmd: string, args: unknown): string[] {
  const c = C.commands[cmd];
  if (!c) return [`${cmd}: not a command of the back end`];
  const out: string[] = [];
  const given = (args ?? {}) as Record<string, unknown>;
  if (typeof given !== 'object' || Array.isArray(given)) return [`${cmd}: arguments are not an object`];
  for (const k of Object.keys(given)) {
    if (!(k in c.args)) out.push(`${cmd}: unknown argument \`${k}\` (it reads ${Object.keys(c.args).map((x) => `\`${x}\``).join(', ') || 'none'})`);
  }
  for (const [k, a] of Object.entries(c.args)) {
    const v = given[k];
    if (v === undefined) {
      if (a.required) out.push(`${cmd}: missing argument \`${k}\``);
      continue;
    }
    if (v === null && !a.required) continue;
    problems(a.type, v, `${cmd}.${k}`, true, out);
  }
  return out;
}

// How a test's answer to `cmd` differs from what the back end answers. An answer whose shape
// the contract does not know (a body building its own JSON) passes.
export function answerProblems(cmd: string, value: unknown): string[] {
  const c = C.commands[cmd];
  if (!c) return [`${cmd}: not a command of the back end`];
  const out: string[] = [];
  problems(c.answer, value === undefined ? null : value, `${cmd} answer`, false, out);
  return out;
}

// How an event's payload differs from every payload the contract gives the event.
export function eventProblems(event: string, payload: unknown): string[] {
  const shapes = C.events[event];
  if (!shapes) return [`${event}: not an event of the back end`];
  if (shapes.length === 0) return payload === null || payload === undefined ? [] : [`${event}: carries no payload, got ${show(payload)}`];
  let best: string[] | null = null;
  for (const t of shapes) {
    const out: string[] = [];
    problems(t, payload, event, false, out);
    if (out.length === 0) return [];
    if (!best || out.length < best.length) best = out;
  }
  return best!;
}
