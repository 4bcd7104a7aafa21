// Event subscriptions; kept in a chunk of its own, loaded on first subscription.
import { bridge, type Unlisten } from './bridge';

export function subscribe(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(new Error('not running inside the desktop program'));
  return b.listen(event, handler);
}
