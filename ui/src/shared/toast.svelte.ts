// The one toast on screen, replaced by each new one, and the pending-send slot.
import { realClock, type Clock } from './clock';

export type ToastKind = 'ok' | 'err';
export interface ToastAction {
  label: string;
  run: () => void;
}
export interface Toast {
  kind: ToastKind;
  text: string;
  action?: ToastAction;
}
export interface PendingSend {
  undo: () => void;
}

export const toastState = $state<{ current: Toast | null; pendingSend: PendingSend | null }>({
  current: null,
  pendingSend: null,
});

let timer: unknown = null;
const clock: Clock = realClock;

export function showToast(kind: ToastKind, text: string, duration = 4000, action?: ToastAction) {
  if (timer !== null) clock.clearTimeout(timer);
  toastState.current = { kind, text, action };
  timer = clock.setTimeout(() => {
    timer = null;
    toastState.current = null;
  }, duration);
}

export function closeToast() {
  if (timer !== null) clock.clearTimeout(timer);
  timer = null;
  toastState.current = null;
}

export function runToastAction() {
  const action = toastState.current?.action;
  closeToast();
  action?.run();
}
