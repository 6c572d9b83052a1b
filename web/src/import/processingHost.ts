// What the processing flows need of the host: a native command's reply, in parts of the UTF-8
// bytes of its JSON text as the host hands them over, and the "progress" events.

export interface ProgressPayload {
  processing_state: string;
  progress_percentage: number;
  status_message: string;
}

/** A reply handed over in parts of the UTF-8 bytes of its JSON text. */
export interface ReplyPartStream {
  /** The next part; null once all was given. */
  next(): Promise<Uint8Array | null>;
  /** Lets the host drop what was not taken. */
  cancel(): Promise<void>;
}

export interface ProcessingHost {
  /** Runs `command`; its reply in parts, or the rejection of the call. */
  invokeReplyParts(command: string, args: Record<string, unknown>): Promise<ReplyPartStream>;
  listenProgress(handler: (payload: ProgressPayload) => void): Promise<() => void>;
}
