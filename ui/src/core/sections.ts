// The sections of the main shell in navigation order, and the texts derived from them.

export type SectionId = 'workspace' | 'records' | 'assets' | 'claims' | 'team' | 'messages' | 'profile' | 'simulation'

export interface Section {
  id: SectionId
  title: string
  eyebrow: string
}

export const SECTIONS: readonly Section[] = [
  { id: 'workspace', title: '交易工作台', eyebrow: 'TRADING DESK' },
  { id: 'records', title: '交易记录', eyebrow: 'TRADE HISTORY' },
  { id: 'assets', title: '资产中心', eyebrow: 'ASSET CENTER' },
  { id: 'claims', title: '我的理赔', eyebrow: 'CLAIMS & COVER' },
  { id: 'team', title: '我的团队', eyebrow: 'YOUR NETWORK' },
  { id: 'messages', title: '消息公告', eyebrow: 'YOUR INBOX' },
  { id: 'profile', title: '个人中心', eyebrow: 'YOUR ACCOUNT' },
  { id: 'simulation', title: '模拟测试中心', eyebrow: 'LOCAL SIMULATION' },
]

export function sectionOf(id: SectionId): Section {
  return SECTIONS.find((section) => section.id === id) ?? SECTIONS[0]
}

/** Sections that stay open while an expired session still protects its open positions. */
export function isOpenWhileExpired(id: SectionId): boolean {
  return id === 'workspace' || id === 'records'
}

export function sectionSubtitle(id: SectionId): string {
  if (id === 'workspace') return 'A/B 配对交易 · 实时状态 · 安全执行边界'
  if (id === 'simulation') return '本地隔离诊断 · 实际服务返回'
  return `管理你的${sectionOf(id).title.replace('我的', '')}与相关记录`
}

/** The unread counter's text: hidden at 0, "99+" above 99. */
export function unreadBadge(unread: number): string {
  if (!(unread > 0)) return ''
  return unread > 99 ? '99+' : String(Math.floor(unread))
}
