import { beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import GroupDetail from '../src/components/GroupDetail.vue'
import { deferred, native, settle, type FakeNative } from './harness'

let fake: FakeNative
let wrapper: VueWrapper | undefined

function group(id: number, change: Record<string, unknown> = {}) {
  return {
    id,
    symbol: 'XAUUSD',
    status: 'RUNNING',
    pnl: '12.50',
    insured: true,
    insuranceStatus: 'ACTIVE',
    premium: '3.2',
    coverage: '100',
    reason: '',
    orders: [
      { side: 'A', ticket: 1001, direction: 'BUY', lots: '0.10', status: 'OPEN', pnl: '20.00' },
      { side: 'B', ticket: 2001, direction: 'SELL', lots: '0.10', status: 'OPEN', pnl: '-7.50' },
    ],
    events: [
      { createdAt: '2026-01-01T16:00:00Z', type: 'OPEN_A', message: 'A 侧开仓成交' },
      { createdAt: '2026-01-01T16:00:01Z', type: 'OPEN_B', message: 'B 侧开仓成交' },
    ],
    ...change,
  }
}

async function show(props: { groupId: number; inline: boolean }) {
  wrapper = mount(GroupDetail, { props, attachTo: document.body })
  await settle()
  return wrapper
}

function orderTexts() {
  return wrapper!.findAll('.group-order').map((o) => `${o.get('strong').text()} | ${o.get(':scope > span').text().replace(/\s+/g, ' ')}`)
}

beforeEach(() => {
  fake = native()
})

describe('showing a group', () => {
  it('shows the heading, the cover, both orders and the numbered timeline', async () => {
    fake.service['GET /trading/groups/7'] = () => group(7, { reason: '双侧已开仓' })
    await show({ groupId: 7, inline: true })
    const text = wrapper!.text().replace(/\s+/g, ' ')
    expect(wrapper!.get('.overline').text()).toBe('订单详情 / #7')
    expect(wrapper!.get('.group-detail-title').text().replace(/\s+/g, ' ')).toBe('XAUUSD · 运行中 · 12.50 USD')
    expect(wrapper!.get('.group-detail-cover').text()).toBe('保障 有效 · 保费 3.2 USDT · 保额 100 USDT')
    expect(text).toContain('双侧已开仓')
    expect(orderTexts()).toEqual(['A 账户 · 1001 | BUY · 0.10 手 · OPEN · 20.00 USD', 'B 账户 · 2001 | SELL · 0.10 手 · OPEN · -7.50 USD'])
    const events = wrapper!.findAll('.group-timeline li')
    expect(events).toHaveLength(2)
    expect(events[0].text()).toContain('2026年1月2日 00:00　OPEN_A')
    expect(events[0].get('.group-event-message').text()).toBe('A 侧开仓成交')
    expect(text).not.toContain('未收到成交事件')
    expect(fake.serviceCalls()).toEqual(['GET /trading/groups/7'])
  })

  it.each([
    ['a plain list', (orders: unknown[]) => orders, 2],
    ['a record with items', (orders: unknown[]) => ({ items: orders, total: 2 }), 2],
    ['a record without items', () => ({ total: 2 }), 0],
    ['a text', () => 'A,B', 0],
  ])('lists orders given as %s', async (_name, shape, count) => {
    const base = group(7)
    fake.service['GET /trading/groups/7'] = () => ({ ...base, orders: shape(base.orders), events: { items: base.events } })
    await show({ groupId: 7, inline: true })
    expect(wrapper!.findAll('.group-order')).toHaveLength(count)
    expect(wrapper!.findAll('.group-timeline li')).toHaveLength(2)
  })

  it.each([
    ['uninsured with an active cover status', { insured: false, insuranceStatus: 'ACTIVE' }, '保障 未投保'],
    ['insured without a cover status', { insured: true, insuranceStatus: undefined }, '保障 未返回'],
    ['insured with a claimed cover', { insured: true, insuranceStatus: 'PAID' }, '保障 已到账'],
  ])('words the cover of a group %s', async (_name, change, expected) => {
    fake.service['GET /trading/groups/7'] = () => group(7, change)
    await show({ groupId: 7, inline: true })
    expect(wrapper!.get('.group-detail-cover').text().startsWith(`${expected} · 保费`)).toBe(true)
  })

  it('shows a dash for amounts that are not decimal texts and a note when no event came', async () => {
    fake.service['GET /trading/groups/7'] = () =>
      group(7, {
        pnl: 12.5,
        premium: '1e3',
        coverage: null,
        orders: [{ side: 'A', ticket: 'T-1', direction: 'BUY', lots: '0.10', status: 'OPEN', pnl: 'lots' }],
        events: [],
      })
    await show({ groupId: 7, inline: true })
    expect(wrapper!.get('.group-detail-title').text().replace(/\s+/g, ' ')).toBe('XAUUSD · 运行中 · —')
    expect(wrapper!.get('.group-detail-cover').text()).toBe('保障 有效 · 保费 — · 保额 —')
    expect(orderTexts()).toEqual(['A 账户 · T-1 | BUY · 0.10 手 · OPEN · —'])
    expect(wrapper!.text()).toContain('未收到成交事件')
  })
})

describe('loading', () => {
  it('shows the reading line until the answer arrives', async () => {
    const answer = deferred()
    fake.service['GET /trading/groups/7'] = () => answer.promise
    await show({ groupId: 7, inline: true })
    expect(wrapper!.text()).toContain('正在读取…')
    answer.resolve(group(7))
    await settle()
    expect(wrapper!.text()).not.toContain('正在读取…')
    expect(wrapper!.find('.group-detail-title').exists()).toBe(true)
  })

  it.each([
    ['the newer answer first', ['8', '7']],
    ['the older answer first', ['7', '8']],
  ])('switching from group 7 to 8 shows only group 8 with %s', async (_name, order) => {
    const answers: Record<string, ReturnType<typeof deferred>> = { '7': deferred(), '8': deferred() }
    fake.service['GET /trading/groups/7'] = () => answers['7'].promise
    fake.service['GET /trading/groups/8'] = () => answers['8'].promise
    await show({ groupId: 7, inline: true })
    await wrapper!.setProps({ groupId: 8 })
    await settle()
    for (const id of order) {
      answers[id].resolve(group(Number(id), { symbol: `SYM${id}` }))
      await settle()
    }
    expect(wrapper!.get('.group-detail-title').text()).toContain('SYM8')
    expect(wrapper!.get('.overline').text()).toBe('订单详情 / #8')
  })

  it('drops the failure of a load that a second refresh replaced', async () => {
    const first = deferred()
    let calls = 0
    fake.service['GET /trading/groups/7'] = () => (++calls === 1 ? first.promise : group(7))
    await show({ groupId: 7, inline: true })
    await wrapper!.get('.group-detail-actions button').trigger('click')
    await settle()
    first.reject('503:服务繁忙')
    await settle()
    expect(wrapper!.find('.banner.error').exists()).toBe(false)
    expect(wrapper!.find('.group-detail-title').exists()).toBe(true)
    expect(calls).toBe(2)
  })

  it.each([
    ['an answer for another group', () => group(9), '组号不匹配。'],
    ['an answer that is no record', () => [group(7)], '组号不匹配。'],
    ['an id given as text', () => group(7, { id: '7' }), '组号不匹配。'],
    ['a refusal with a message', () => { throw '404:交易组不存在。' }, '交易组不存在。'],
    ['a failure without a text', () => { throw { code: 1 } }, '操作未完成，请检查服务状态后重试。'],
  ])('shows an error instead of the group for %s', async (_name, handler, message) => {
    fake.service['GET /trading/groups/7'] = handler
    await show({ groupId: 7, inline: true })
    expect(wrapper!.get('.banner.error').text()).toContain(message)
    expect(wrapper!.find('.group-detail-title').exists()).toBe(false)
  })

  it('keeps the error until the next load, which can show the group', async () => {
    let answer: unknown = group(9)
    fake.service['GET /trading/groups/7'] = () => answer
    await show({ groupId: 7, inline: true })
    expect(wrapper!.text()).toContain('组号不匹配。')
    answer = group(7)
    await wrapper!.get('.group-detail-actions button').trigger('click')
    await settle()
    expect(wrapper!.text()).not.toContain('组号不匹配。')
    expect(wrapper!.find('.group-detail-title').exists()).toBe(true)
  })

  it('sends nothing for a group id that is not a positive integer', async () => {
    await show({ groupId: 0, inline: true })
    expect(wrapper!.get('.banner.error').text()).toContain('未读取到交易组。')
    expect(fake.serviceCalls()).toEqual([])
  })
})

describe('closing', () => {
  beforeEach(() => {
    fake.service['GET /trading/groups/7'] = () => group(7)
  })

  it.each([
    ['the close button', async () => wrapper!.get('[aria-label="关闭详情"]').trigger('click')],
    ['Esc', async () => wrapper!.get('[role="dialog"]').trigger('keydown', { key: 'Escape' })],
    ['a press on the scrim', async () => {
      await wrapper!.get('.modal-scrim').trigger('pointerdown')
      await wrapper!.get('.modal-scrim').trigger('click')
    }],
  ])('the modal asks to close on %s', async (_name, act) => {
    await show({ groupId: 7, inline: false })
    await act()
    expect(wrapper!.emitted('close')).toHaveLength(1)
  })

  it.each([
    ['a press inside its box', async () => wrapper!.get('.group-detail-title').trigger('click')],
    ['a drag from its box that ends on the scrim', async () => {
      await wrapper!.get('.group-detail-title').trigger('pointerdown')
      await wrapper!.get('.modal-scrim').trigger('click')
    }],
  ])('the modal stays open on %s', async (_name, act) => {
    await show({ groupId: 7, inline: false })
    await act()
    expect(wrapper!.emitted('close')).toBeUndefined()
  })

  it.each([
    ['the close button', async () => wrapper!.get('[aria-label="关闭详情"]').trigger('click')],
    ['Esc', async () => wrapper!.get('.group-detail.inline').trigger('keydown', { key: 'Escape' })],
  ])('the inline panel asks to close on %s and has no scrim', async (_name, act) => {
    await show({ groupId: 7, inline: true })
    expect(wrapper!.find('.modal-scrim').exists()).toBe(false)
    await act()
    expect(wrapper!.emitted('close')).toHaveLength(1)
  })

  it('the modal keeps Tab inside and gives focus back to its opener', async () => {
    const opener = document.createElement('button')
    document.body.appendChild(opener)
    opener.focus()
    await show({ groupId: 7, inline: false })
    const dialog = wrapper!.get('[role="dialog"]')
    expect(dialog.attributes('aria-modal')).toBe('true')
    expect(document.getElementById(dialog.attributes('aria-labelledby')!)?.textContent).toBe('订单详情 / #7')
    const buttons = dialog.findAll('button')
    ;(buttons[buttons.length - 1].element as HTMLElement).focus()
    await dialog.trigger('keydown', { key: 'Tab' })
    expect(document.activeElement).toBe(buttons[0].element)
    await dialog.trigger('keydown', { key: 'Tab', shiftKey: true })
    expect(document.activeElement).toBe(buttons[buttons.length - 1].element)
    wrapper!.unmount()
    wrapper = undefined
    expect(document.activeElement).toBe(opener)
  })
})
