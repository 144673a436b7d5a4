// The signed-in session as the page sees it: the sign-in answer without its credential, as the
// service's sign-in, registration and "/auth/me" answers and the native session store give it.
import { integer, isRecord, text, type JsonRecord } from './fields'

export interface SessionView {
  id: number | null
  username: string | null
  deviceId: string | null
  expiresAt: string | null
}

/**
 * A session view as it was received. The native store keeps only a view equal to the sign-in
 * answer it holds, so the page stores the record it received, unchanged, and reads the view.
 */
export interface ReceivedSession {
  view: SessionView
  record: JsonRecord
}

export function parseSessionView(entry: JsonRecord): SessionView {
  return {
    id: integer(entry.id),
    username: text(entry.username),
    deviceId: text(entry.deviceId),
    expiresAt: text(entry.expiresAt),
  }
}

/** The received answer with its view, or null when it is no record. */
export function receivedSession(answer: unknown): ReceivedSession | null {
  return isRecord(answer) ? { view: parseSessionView(answer), record: answer } : null
}
