import { describe, expect, it } from 'vitest'
import { parseStrategyPreview } from '../src/api/strategy'
import { mayStart, type StartConditions } from '../src/core/strategy_preview'

const NOW = Date.UTC(2026, 0, 10, 8)

/** A preview answer as the service gives it, read as the page reads it. */
function preview(change: Record<string, unknown> = {}) {
  return parseStrategyPreview({
    allowed: true,
    previewId: 'p-1',
    marginA: '100 USD',
    marginB: '100 USD',
    stopConditions: '止损 50 USD',
    terms: '保障条款 v1',
    premium: '3.20',
    coverage: '100',
    expiresAt: new Date(NOW + 60_000).toISOString(),
    ...change,
  })
}

function conditions(change: Partial<StartConditions> = {}): StartConditions {
  return {
    mayConfigure: true,
    pairStatus: 'CONNECTED',
    preview: preview(),
    previewFingerprint: 'f1',
    fingerprint: 'f1',
    insured: true,
    now: NOW,
    pending: false,
    ...change,
  }
}

describe('mayStart', () => {
  it('holds for a fresh insured preview of the current parameters', () => {
    expect(mayStart(conditions())).toBe(true)
  })

  it.each([
    ['the session only manages old positions', { mayConfigure: false }],
    ['the pair is not connected', { pairStatus: 'DISCONNECTED' }],
    ['no preview is held', { preview: null, previewFingerprint: null }],
    ['the parameters changed after the preview', { fingerprint: 'f2' }],
    ['the preview expired on the service clock', { now: NOW + 60_000 }],
    ['a start is pending', { pending: true }],
    ['the insured preview has no cover', { preview: preview({ coverage: undefined }) }],
    ['the uninsured preview charges a premium', { insured: false, preview: preview({ premium: '1' }) }],
  ])('fails when %s', (_name, change) => {
    expect(mayStart(conditions(change as Partial<StartConditions>))).toBe(false)
  })

  it('follows the service clock, not the local one', () => {
    // The local clock may run far behind the service; only `now` counts.
    expect(mayStart(conditions({ now: NOW + 59_000 }))).toBe(true)
    expect(mayStart(conditions({ now: NOW + 61_000 }))).toBe(false)
  })

  it('accepts an uninsured preview with a zero premium written with decimals', () => {
    expect(mayStart(conditions({ insured: false, preview: preview({ premium: '0.00', coverage: undefined, terms: '' }) }))).toBe(true)
  })
})
