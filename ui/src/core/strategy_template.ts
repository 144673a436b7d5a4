// The per-user strategy template kept in local storage: the parameters only, never the pair and
// never the insurance choice. Loading takes a saved field only when it fits the form.
import { DEFAULT_PARAMETERS, defaultParameters, type StrategyParameters } from './strategy_request'
import { isRecord } from '../api/fields'

export const TEMPLATE_DAMAGED = '模板损坏，请重新设置。'
export const TEMPLATE_SAVED = '已保存本机参数模板，不保存账号和本次投保选择。'

export function templateKey(userId: unknown): string {
  return `kelo-template-${String(userId)}`
}

/** The stored text of a template. */
export function serialiseTemplate(parameters: StrategyParameters): string {
  const { mode, lots, direction, totalGroups, stopLoss, takeProfit } = parameters
  return JSON.stringify({ mode, lots, direction, totalGroups, stopLoss, takeProfit })
}

const CHOICES: Partial<Record<keyof StrategyParameters, readonly string[]>> = {
  mode: ['SINGLE', 'MULTI'],
  direction: ['BUY', 'SELL'],
}

export type TemplateResult = { ok: true; parameters: StrategyParameters } | { ok: false; error: string }

/**
 * The parameters a stored template gives, starting from the defaults: each field is taken when
 * its saved value has the default's type, and for the two choice fields only when it is one of
 * the choices. No stored text loads as the defaults; a text that is not a JSON record is damaged.
 */
export function loadTemplate(stored: string | null): TemplateResult {
  let saved: unknown = {}
  if (stored !== null) {
    try {
      saved = JSON.parse(stored)
    } catch {
      return { ok: false, error: TEMPLATE_DAMAGED }
    }
  }
  if (!isRecord(saved)) return { ok: false, error: TEMPLATE_DAMAGED }
  const parameters = defaultParameters() as unknown as Record<string, unknown>
  for (const [field, fallback] of Object.entries(DEFAULT_PARAMETERS)) {
    const value = saved[field]
    if (typeof value !== typeof fallback) continue
    if (typeof value === 'number' && !Number.isFinite(value)) continue
    const choices = CHOICES[field as keyof StrategyParameters]
    if (choices && !choices.includes(value as string)) continue
    parameters[field] = value
  }
  return { ok: true, parameters: parameters as unknown as StrategyParameters }
}
