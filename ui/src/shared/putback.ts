// A row taken off a list for an action the back end then refused goes back where it stood:
// at its old index, unless it is back already or never was there (the list as it is).
export function putBack<T>(list: T[], item: T, at: number, same: (a: T, b: T) => boolean = Object.is): T[] {
  if (at < 0 || list.some((x) => same(x, item))) return list;
  return [...list.slice(0, at), item, ...list.slice(at)];
}
