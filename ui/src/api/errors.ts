// The error type every failed service call is shown as, and the one way of reading a failure's text.

/** A failed service call or a local operation refused outside the client window. */
export class ApiError extends Error {
  readonly status?: number

  constructor(message: string, status?: number) {
    super(message)
    this.name = 'ApiError'
    if (status !== undefined) this.status = status
  }
}

/** Longest failure text shown; longer texts are cut, counted in UTF-16 code units. */
export const MAX_MESSAGE_LENGTH = 240

/**
 * The user-facing text of a failure: a text, or a record's non-empty text `message`, cut to
 * 240 characters; anything else, including an empty text, gives `fallback`.
 */
export function errorMessageOf(failure: unknown, fallback: string): string {
  if (typeof failure === 'string') {
    return failure.length > 0 ? failure.slice(0, MAX_MESSAGE_LENGTH) : fallback
  }
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as { message?: unknown }).message
    if (typeof message === 'string' && message.length > 0) return message.slice(0, MAX_MESSAGE_LENGTH)
  }
  return fallback
}
