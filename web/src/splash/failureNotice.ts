// The notice beneath the file rows that says why the resources could not be set up, whether the
// page waits for a connection, and offers to try again.

export interface FailureNotice {
  show(message: string, offline: boolean): void;
  hide(): void;
  onTryAgain(handler: () => void): void;
}

/** The rejection of a native call as the text to show: the native side rejects with its message. */
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

export function failureNotice(doc: Document): FailureNotice {
  const notice = doc.getElementById('provisioning-failure');
  const message = doc.getElementById('failure-message');
  const offlineLine = doc.getElementById('failure-offline');
  const tryAgain = doc.getElementById('try-again');
  return {
    show(text, offline) {
      if (message) message.textContent = text;
      if (offlineLine) offlineLine.hidden = !offline;
      if (notice) notice.hidden = false;
    },
    hide() {
      if (notice) notice.hidden = true;
    },
    onTryAgain(handler) {
      tryAgain?.addEventListener('click', handler);
    },
  };
}
