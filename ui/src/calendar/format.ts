// How the calendar writes times and dates; the formatters are made once, as a screen of
// thousands of events asks for a label per event.
const time = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const weekday = new Intl.DateTimeFormat('en-US', { weekday: 'short' });
const longDay = new Intl.DateTimeFormat('en-US', { weekday: 'long', month: 'long', day: 'numeric' });

export const timeLabel = (ts: number) => time.format(new Date(ts * 1000));

export const hourLabel = (h: number) => (h === 0 ? '' : time.format(new Date(2000, 0, 1, h)));

export const dayHead = (d: Date) => `${weekday.format(d)} ${d.getDate()}`;

export const upcomingDay = (d: Date) => longDay.format(d);
