import { describe, expect, it } from 'vitest'
import { runSelfCheck, selfCheckLine } from '../src/core/self_check'

describe('runSelfCheck', () => {
  it('passes all five cases against the page rules', () => {
    expect(runSelfCheck().map(selfCheckLine)).toEqual([
      '✓ 通过　拒绝缺少安全开关的环境',
      '✓ 通过　拒绝零金额与七位小数',
      '✓ 通过　拒绝不完整订单',
      '✓ 通过　区分 USD 与 USDT',
      '✓ 通过　北京时间跨日',
    ])
  })

  it.each([
    ['returns false', () => false],
    ['throws', () => { throw new Error('broken rule') }],
    ['returns something other than true', () => 1 as unknown as boolean],
  ])('marks a case that %s as not passed', (_name, passes) => {
    expect(runSelfCheck([{ name: '示例', passes }]).map(selfCheckLine)).toEqual(['! 未通过　示例'])
  })
})
