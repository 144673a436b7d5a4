// Keeping the records of an earlier answer that a newer one repeats. A synchronisation reads the
// whole desk again every 15 s, although most of it (closed groups, idle pairs) has not changed;
// when every unchanged record is the same object as before, the views see that it did not
// change and draw again only what did.

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/**
 * `next`, with every list and record in it that equals the one at the same place in `previous`
 * replaced by that earlier one; `previous` itself when nothing changed. Lists are matched entry
 * by entry in their order.
 */
export function keepUnchanged<T>(previous: unknown, next: T): T {
  if (previous === next) return next
  if (Array.isArray(previous) && Array.isArray(next)) {
    let same = previous.length === next.length
    const kept = next.map((entry, index) => {
      const value = keepUnchanged(previous[index], entry)
      if (value !== previous[index]) same = false
      return value
    })
    return (same ? previous : kept) as T
  }
  if (isPlainRecord(previous) && isPlainRecord(next)) {
    const keys = Object.keys(next)
    let same = keys.length === Object.keys(previous).length
    const kept: Record<string, unknown> = {}
    for (const key of keys) {
      const value = keepUnchanged(previous[key], next[key])
      if (value !== previous[key] || !Object.hasOwn(previous, key)) same = false
      kept[key] = value
    }
    return (same ? previous : kept) as T
  }
  return next
}
