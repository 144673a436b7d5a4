// The service's upper-case status codes as Chinese labels, and the tone each is styled with.

export type StatusTone = 'positive' | 'negative' | 'neutral'

const POSITIVE = new Set(['ACTIVE', 'PAID', 'APPROVED', 'CONNECTED', 'RUNNING', 'SUCCEEDED', 'CONFIRMED'])
const NEGATIVE = new Set(['FAILED', 'REJECTED', 'EXPIRED', 'FROZEN', 'ERROR', 'CANCELLED', 'DISCONNECTED'])

export function statusTone(code: unknown): StatusTone {
  if (typeof code !== 'string') return 'neutral'
  if (POSITIVE.has(code)) return 'positive'
  if (NEGATIVE.has(code)) return 'negative'
  return 'neutral'
}

export const STATUS_LABELS: Readonly<Record<string, string>> = Object.freeze({
  ACTIVE: '有效',
  EXPIRED: '已过期',
  REVOKED: '已撤销',
  CONNECTED: '已连接',
  DISCONNECTED: '未连接',
  RUNNING: '运行中',
  STOPPED: '已停止',
  CLOSING: '平仓中',
  CLOSED: '已结束',
  PENDING: '待处理',
  CONFIRMING: '确认中',
  PAID: '已到账',
  APPLIED: '已开通',
  REVIEW: '待人工核对',
  FAILED: '失败',
  SUCCEEDED: '已完成',
  APPROVED: '已通过',
  ISSUED: '已发放',
  REJECTED: '未通过',
  UNBOUND: '未绑定',
  FROZEN: '已冻结',
  CANCELLED: '已撤销',
  PAIRED: '已配对',
  QUEUED: '等待执行',
  BLOCKED: '已阻止',
  CLOSE_REQUESTED: '已请求全平',
  OPENING: '开仓中',
  CONFIRMED: '已确认',
  EXCLUDED: '永久排除',
  INELIGIBLE: '不符合条件',
  HOLD: '暂停核查',
  DEFERRED: '延期',
  UNKNOWN: '结果待核实',
  VERIFIED: '已核验',
  NOT_FOUND: '暂未查到',
  USED: '已使用',
})

export function statusLabel(code: unknown): string {
  if (typeof code !== 'string') return '未返回'
  return Object.hasOwn(STATUS_LABELS, code) ? STATUS_LABELS[code] : code
}
