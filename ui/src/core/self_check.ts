// The simulation section's local self-check: five cases run against the page's own input and
// display rules. It creates no order and reads no trading terminal; the records it checks are
// read the way every answer is.
import { parseEnvironment } from '../api/auth'
import { parsePremiumOrder } from '../api/payments'
import { formatBeijingTime, formatMoney } from './format'
import { isDecimalAmount, isPremiumOrder, isSimulationEnvironment } from './validators'

export interface SelfCheckCase {
  name: string
  passes: () => boolean
}

export const SELF_CHECKS: readonly SelfCheckCase[] = [
  { name: '拒绝缺少安全开关的环境', passes: () => !isSimulationEnvironment(parseEnvironment({ status: 'UP' })) },
  { name: '拒绝零金额与七位小数', passes: () => !isDecimalAmount('0') && !isDecimalAmount('0.0000001') },
  { name: '拒绝不完整订单', passes: () => !isPremiumOrder(parsePremiumOrder({})) },
  { name: '区分 USD 与 USDT', passes: () => formatMoney('1', 'USD') !== formatMoney('1') },
  { name: '北京时间跨日', passes: () => formatBeijingTime('2026-01-01T16:00:00Z').includes('2日') },
]

export interface SelfCheckResult {
  name: string
  passed: boolean
}

/** Runs every case; a case that throws has not passed. */
export function runSelfCheck(cases: readonly SelfCheckCase[] = SELF_CHECKS): SelfCheckResult[] {
  return cases.map((check) => {
    let passed = false
    try {
      passed = check.passes() === true
    } catch {
      passed = false
    }
    return { name: check.name, passed }
  })
}

/** One result line: the mark, a full-width space and the case's name. */
export function selfCheckLine(result: SelfCheckResult): string {
  return `${result.passed ? '✓ 通过' : '! 未通过'}　${result.name}`
}
