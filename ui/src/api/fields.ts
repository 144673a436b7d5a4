// Reading the fields of a JSON answer into the closed records of this folder. Every reader takes
// whatever the answer holds and gives either a value of its kind or null, so a missing or
// malformed field is null in the record and the views never look at raw JSON.

/** A JSON object as it arrives. */
export type JsonRecord = Readonly<Record<string, unknown>>

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** A text, the empty text included. */
export function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null
}

/** A number that is a safe integer. */
export function integer(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) ? value : null
}

/** Any finite number. */
export function numeric(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

export function flag(value: unknown): boolean | null {
  return typeof value === 'boolean' ? value : null
}

/**
 * A field that the service may give as a text or as a number and that the page only shows, such
 * as an order ticket or a points balance: its text form.
 */
export function label(value: unknown): string | null {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return null
}

/**
 * An identifier that the page quotes back to the service as it came: a non-empty text or a
 * finite number, kept with its type.
 */
export function identifier(value: unknown): string | number | null {
  if (typeof value === 'string') return value !== '' ? value : null
  return numeric(value)
}

/** The record inside a field, or null. */
export function record<T>(value: unknown, parse: (entry: JsonRecord) => T): T | null {
  return isRecord(value) ? parse(value) : null
}

/** The rows of a list in an answer: a list itself, or a record's `items` list; else none. */
export function listItems(value: unknown): unknown[] {
  if (Array.isArray(value)) return value
  if (isRecord(value) && Array.isArray(value.items)) return value.items
  return []
}

/** The entries of a list nested in an answer that are records, each read by `parse`. */
export function records<T>(value: unknown, parse: (entry: JsonRecord) => T): T[] {
  return listItems(value).filter(isRecord).map(parse)
}
