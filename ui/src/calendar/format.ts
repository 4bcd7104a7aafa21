// How the calendar writes times and dates.
export const timeLabel = (ts: number, locale?: string) =>
  new Date(ts * 1000).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });

export const hourLabel = (h: number, locale?: string) =>
  h === 0 ? '' : new Date(2000, 0, 1, h).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });

export const dayHead = (d: Date, locale = 'en-US') =>
  `${d.toLocaleDateString(locale, { weekday: 'short' })} ${d.getDate()}`;

export const upcomingDay = (d: Date, locale = 'en-US') =>
  d.toLocaleDateString(locale, { weekday: 'long', month: 'long', day: 'numeric' });
