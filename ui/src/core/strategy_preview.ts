// When a held strategy preview may be used to start: made for the current fingerprint, still
// usable on the service clock, on a connected pair, with nothing else pending.
import type { StrategyPreview } from '../api/strategy'
import { isUsablePreview } from './validators'

export interface StartConditions {
  mayConfigure: boolean
  pairStatus: unknown
  preview: StrategyPreview | null
  previewFingerprint: string | null
  fingerprint: string
  insured: boolean
  /** Milliseconds on the service clock. */
  now: number
  pending: boolean
}

export function mayStart(c: StartConditions): boolean {
  return (
    c.mayConfigure &&
    c.pairStatus === 'CONNECTED' &&
    c.preview !== null &&
    c.previewFingerprint !== null &&
    c.previewFingerprint === c.fingerprint &&
    isUsablePreview(c.preview, c.insured, c.now) &&
    !c.pending
  )
}
