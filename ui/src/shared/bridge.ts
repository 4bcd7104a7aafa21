// The window shell's bridge object, present only inside the desktop program.
export type Unlisten = () => void;

export interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QUORDESK__?: Bridge;
  }
}

export function bridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUORDESK__;
}
