// Keeping the records of an earlier answer that a newer one repeats. A synchronisation reads the
// whole desk again every 15 s, although most of it (closed groups, idle pairs) has not changed;
// when every unchanged record is the same object as before, the views see that it did not
// change and draw again only what did.

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

type Identity = number | string

function identityOf(value: unknown): Identity | null {
  if (!isPlainRecord(value)) return null
  const id = value.id
  return typeof id === 'number' || typeof id === 'string' ? id : null
}

/**
 * The entries of `previous` by their `id`, when every entry of both lists is a record with an id
 * of its own; otherwise null. A strategy's groups come oldest first behind a window of the newest
 * closed ones, so one new group moves every other by one place: matched by place, none would be
 * kept.
 */
function entriesById(previous: unknown[], next: unknown[]): Map<Identity, unknown> | null {
  const byId = new Map<Identity, unknown>()
  for (const entry of previous) {
    const id = identityOf(entry)
    if (id === null || byId.has(id)) return null
    byId.set(id, entry)
  }
  const seen = new Set<Identity>()
  for (const entry of next) {
    const id = identityOf(entry)
    if (id === null || seen.has(id)) return null
    seen.add(id)
  }
  return byId
}

/**
 * `next`, with every list and record in it that equals an earlier one replaced by that earlier
 * one; `previous` itself when nothing changed. A list's entries are matched by their `id` when
 * each has a distinct one, and by their place otherwise.
 */
export function keepUnchanged<T>(previous: unknown, next: T): T {
  if (previous === next) return next
  if (Array.isArray(previous) && Array.isArray(next)) {
    const byId = entriesById(previous, next)
    let same = previous.length === next.length
    const kept = next.map((entry, index) => {
      const earlier = byId ? byId.get(identityOf(entry) as Identity) : previous[index]
      const value = keepUnchanged(earlier, entry)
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
