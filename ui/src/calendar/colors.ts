// Event colours: which colour an event is drawn in, the text colour on it, and Google's
// event colour ids.
import type { CalendarDto, EventDto } from './event';

export const FALLBACK_COLOR = '#8AA00F';

// The account colours, by the account's position in the accounts list.
export const ACCOUNT_HEX = ['#2BB3A3', '#8AA00F', '#D99A2B', '#D2607A', '#8B6FD2', '#6B7A99'] as const;

export const GCAL_COLORS: Record<string, string> = {
  '1': '#7986CB',
  '2': '#33B679',
  '3': '#8E24AA',
  '4': '#E67C73',
  '5': '#F6BF26',
  '6': '#F4511E',
  '7': '#039BE5',
  '8': '#616161',
  '9': '#3F51B5',
  '10': '#0B8043',
  '11': '#D50000',
};

export function colorIdOf(hex: string): string {
  const want = hex.trim().toLowerCase();
  if (!want) return '';
  return Object.keys(GCAL_COLORS).find((id) => GCAL_COLORS[id]!.toLowerCase() === want) ?? '';
}

function accountHex(accountId: number | null | undefined, accountIds: number[]): string {
  if (accountId == null) return '';
  const i = accountIds.indexOf(accountId);
  return i < 0 ? '' : ACCOUNT_HEX[i % ACCOUNT_HEX.length]!;
}

export function eventColor(ev: EventDto, accountIds: number[]): string {
  return ev.event_color || accountHex(ev.account_id, accountIds) || ev.color || FALLBACK_COLOR;
}

export function calendarColor(cal: CalendarDto | undefined, accountIds: number[]): string {
  if (!cal) return FALLBACK_COLOR;
  return accountHex(cal.account_id, accountIds) || cal.color || FALLBACK_COLOR;
}

export function parseHex(color: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return null;
  const h = m[1]!.length === 3 ? [...m[1]!].map((c) => c + c).join('') : m[1]!;
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
}

export function textOn(color: string): string {
  const rgb = parseHex(color);
  if (!rgb) return '#fff';
  const [r, g, b] = rgb;
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.62 ? '#1B1B1F' : '#fff';
}
