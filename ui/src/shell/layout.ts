// Small shell rules kept apart from the components so they can be tested as tables.
import type { ReleaseNote } from '../shared/contract';

// What the badge reads of an offered release.
type UpdateInfo = Pick<ReleaseNote, 'version'>;

export const SIDEBAR_MIN = 190;
export const SIDEBAR_MAX = 420;
export const SIDEBAR_DEFAULT = 236;

export function clampSidebar(px: number): number {
  return Math.round(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, px)));
}

// The stored setting: a number clamped to the range, anything else the default.
export function sidebarFromSetting(raw: string | null | undefined): number {
  const n = raw == null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(n) ? clampSidebar(n) : SIDEBAR_DEFAULT;
}

export function initials(fullName: string): string {
  const words = fullName.trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return words.map((w) => Array.from(w)[0]!.toUpperCase()).join('');
}

export type View =
  | 'todos'
  | 'mail'
  | 'sent'
  | 'drafts'
  | 'spam'
  | 'cal'
  | 'settings'
  | 'agents'
  | 'opportunities'
  | 'outreach'
  | 'people'
  | 'tolvin'
  | 'notes'
  | 'auto';

// A navigation item is active when its view shows and no folder is open; Inbox only
// without an account filter.
export function navActive(
  item: View,
  view: View,
  folderOpen: boolean,
  accountFilter: number | null,
): boolean {
  if (item !== view || folderOpen) return false;
  return item !== 'mail' || accountFilter === null;
}

// Choosing a view closes an open folder; these also clear the account filter.
export function clearsAccountFilter(v: View): boolean {
  return ['mail', 'spam', 'cal', 'agents', 'outreach', 'opportunities'].includes(v);
}

export function assistantActive(view: View): boolean {
  return view === 'tolvin' || view === 'people' || view === 'auto' || view === 'notes';
}

// The settings button's badge: an update known whose version was not yet seen.
export function updateBadge(info: UpdateInfo | null, seenVersion: string): boolean {
  return !!info && info.version !== seenVersion;
}

export function settingsTitle(info: UpdateInfo | null, seenVersion: string): string {
  return updateBadge(info, seenVersion)
    ? `Version ${info!.version} is ready — open Settings to install it`
    : 'Settings';
}

// The list pane: 300 to 760 px, and never so wide that the reading pane gets under 340 px.
export const LIST_MIN = 300;
export const LIST_MAX = 760;
export const LIST_DEFAULT = 412;
export const READING_MIN = 340;

export function clampList(px: number): number {
  return Math.round(Math.min(LIST_MAX, Math.max(LIST_MIN, px)));
}

export function listFromSetting(raw: string | null | undefined): number {
  const n = raw == null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(n) ? clampList(n) : LIST_DEFAULT;
}

// Narrowed, not below the minimum, to fit the window beside the sidebar and the reading pane.
export function fitList(px: number, windowW: number, sidebarW: number): number {
  return Math.max(LIST_MIN, Math.min(px, Math.round(windowW - sidebarW - READING_MIN)));
}
