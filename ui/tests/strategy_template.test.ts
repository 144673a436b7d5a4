import { describe, expect, it } from 'vitest'
import { defaultParameters } from '../src/core/strategy_request'
import { TEMPLATE_DAMAGED, loadTemplate, serialiseTemplate, templateKey } from '../src/core/strategy_template'

describe('strategy template', () => {
  it('is kept per user', () => {
    expect(templateKey(7)).toBe('kelo-template-7')
  })

  it('stores the parameters only and loads them back', () => {
    const parameters = { mode: 'MULTI', lots: '0.5', direction: 'SELL', totalGroups: 3, stopLoss: '40', takeProfit: '90' } as const
    const stored = serialiseTemplate({ ...parameters, pairId: 9, insured: false } as never)
    expect(JSON.parse(stored)).toEqual(parameters)
    expect(loadTemplate(stored)).toEqual({ ok: true, parameters })
  })

  it.each([
    ['nothing stored', null, defaultParameters()],
    ['an empty record', '{}', defaultParameters()],
    ['a group count saved as empty text', '{"totalGroups":"","lots":"0.2","stopLoss":"30"}', { ...defaultParameters(), lots: '0.2', stopLoss: '30' }],
    ['lots saved as a number', '{"lots":0.2,"takeProfit":"70"}', { ...defaultParameters(), takeProfit: '70' }],
    ['an unknown mode', '{"mode":"GRID","direction":"SELL"}', { ...defaultParameters(), direction: 'SELL' }],
    ['an unknown direction', '{"direction":"HOLD"}', defaultParameters()],
    ['fields the form does not have', '{"pairId":3,"insured":false,"lots":"1"}', { ...defaultParameters(), lots: '1' }],
  ])('loads %s by the defaults\' types', (_name, stored, parameters) => {
    expect(loadTemplate(stored)).toEqual({ ok: true, parameters })
  })

  it.each([
    ['a text that is not JSON', '{lots:'],
    ['a JSON list', '["SINGLE"]'],
    ['a JSON number', '5'],
    ['JSON null', 'null'],
  ])('refuses %s as damaged', (_name, stored) => {
    expect(loadTemplate(stored)).toEqual({ ok: false, error: TEMPLATE_DAMAGED })
  })
})
