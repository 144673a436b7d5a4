// What the root shell hands the account centre, and the texts its views share.
import type { SectionId } from '../../core/sections'
import type { SessionView, UserOverview } from '../../core/types'
import type { Theme } from '../../theme'

export interface AccountProps {
  route: SectionId
  overview: UserOverview | null
  session: SessionView | null
  healthy: boolean
  existingPositionsOnly: boolean
  now: number
  theme: Theme
}

export interface AccountEmits {
  navigate: (id: SectionId) => void
  refresh: () => void
  logout: () => void
  theme: (value: Theme) => void
}

export const LOAD_FALLBACK = '操作未完成，请稍后重试。'
export const MONTH_REQUIRED = '请选择月份。'
export const LIST_MALFORMED = '列表响应格式异常，请重试。'
export const CLAIM_ID_MISSING = '理赔单缺少编号，无法读取分期，请刷新列表。'
export const COPIED = '已复制完整内容。'
export const CLIPBOARD_REFUSED = '无法访问剪贴板，请手动选择并复制。'
export const ACCEPTED = '服务端已受理，请在相应记录中核对结果。'
