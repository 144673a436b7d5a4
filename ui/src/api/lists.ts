// Paged lists as the service answers them: a record with the rows of one page and the number of
// rows across all pages. Each row is read into its own closed record; the text forms of all the
// fields it arrived with are kept beside it for the page filter, which matches any field.
import { isRecord, type JsonRecord } from './fields'

export const PAGE_SIZE = 20

export const LIST_MALFORMED = '列表响应格式异常，请重试。'

export interface ListEntry<T> {
  record: T
  /** Every field's text form, lower-cased, in the order the answer gave them. */
  fieldTexts: readonly string[]
}

export interface ListPage<T> {
  entries: ListEntry<T>[]
  total: number
}

/** The query of one page. */
export interface PageQuery {
  page: number
  size: number
}

export function pageQuery(page: number): PageQuery {
  return { page, size: PAGE_SIZE }
}

/** A value's text form, as the page filter compares it. */
export function textForm(value: unknown): string {
  if (value === undefined || value === null) return ''
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value)
    } catch {
      return ''
    }
  }
  return String(value)
}

/**
 * Reads a list answer, or fails with the malformed-list sentence. An entry that is no record
 * makes the whole answer malformed, so that no partial page is shown as if it were complete.
 */
export function parseListPage<T>(answer: unknown, parse: (entry: JsonRecord) => T): ListPage<T> {
  if (!isRecord(answer) || !Array.isArray(answer.items) || !Number.isInteger(answer.total)) throw new Error(LIST_MALFORMED)
  const items: unknown[] = answer.items
  if (!items.every(isRecord)) throw new Error(LIST_MALFORMED)
  return {
    entries: items.map((entry) => ({
      record: parse(entry),
      fieldTexts: Object.values(entry).map((value) => textForm(value).toLowerCase()),
    })),
    total: answer.total as number,
  }
}
