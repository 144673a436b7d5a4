// The page tests' harness: a fake native seam that serves commands and service answers from
// tables and records every call, the signed-in root shell as a fixture, views mounted with the
// shell's clock and bridge check, and the ways of finding controls and reading what was sent.
// The setup file installs a fresh fake before each test and takes it down after.
import { mount, type VueWrapper } from '@vue/test-utils'
import jsQR from 'jsqr'
import { ref, watch, type Component } from 'vue'
import { setCommandTransport, type CommandArguments, type CommandName, type CommandTransport } from '../src/api/client'
import { parsePremiumOrder, type PremiumOrder } from '../src/api/payments'
import { BRIDGE_CHECK_KEY, useBridgeCheck, type BridgeCheck } from '../src/composables/bridge_check'
import { CLOCK_KEY } from '../src/composables/clock'
import { PREMIUM_CONTRACT } from '../src/core/validators'

export interface RecordedCall {
  name: CommandName
  args: Record<string, unknown>
}

export type ServiceHandler = (body: Record<string, unknown> | undefined, path: string) => unknown

export interface FakeNative {
  transport: CommandTransport
  calls: RecordedCall[]
  /**
   * Handlers by "METHOD /path?query"; the query's keys may be written in any order. A thrown
   * value rejects the call as the native command would.
   */
  service: Record<string, ServiceHandler>
  commands: Partial<Record<Exclude<CommandName, 'api_request'>, (args: Record<string, unknown>) => unknown>>
  /** The service calls made, each as "METHOD /path?query" with the query's keys sorted. */
  serviceCalls(): string[]
}

/** "METHOD /path?query" with the query's keys in sorted order, so that any order matches. */
export function serviceKey(call: string): string {
  const mark = call.indexOf('?')
  if (mark < 0) return call
  const params = new URLSearchParams(call.slice(mark + 1))
  params.sort()
  return `${call.slice(0, mark)}?${params.toString()}`
}

export function fakeNative(): FakeNative {
  const fake: FakeNative = {
    calls: [],
    service: {},
    commands: {},
    serviceCalls: () =>
      fake.calls
        .filter((call) => call.name === 'api_request')
        .map((call) => serviceKey(`${call.args.method as string} ${call.args.path as string}`)),
    transport: async <N extends CommandName>(name: N, args: CommandArguments[N]) => {
      const plain = args as Record<string, unknown>
      fake.calls.push({ name, args: plain })
      if (name === 'api_request') {
        const key = serviceKey(`${plain.method as string} ${plain.path as string}`)
        const handler = Object.entries(fake.service).find(([written]) => serviceKey(written) === key)?.[1]
        if (!handler) throw `404:no handler for ${key}`
        return handler(plain.body as Record<string, unknown> | undefined, plain.path as string)
      }
      const handler = fake.commands[name as Exclude<CommandName, 'api_request'>]
      if (!handler) throw new Error(`no handler for ${name}`)
      return handler(plain)
    },
  }
  return fake
}

let current: FakeNative | undefined

/** Installs a fresh fake as the command transport; the setup file does this before each test. */
export function installFake(): FakeNative {
  current = fakeNative()
  setCommandTransport(current.transport)
  return current
}

/** The fake the current test talks to. */
export function native(): FakeNative {
  if (!current) throw new Error('no fake installed: the setup file installs one before each test')
  return current
}

/** The bodies of every POST to a path, in the order they were sent. */
export function postBodies(path: string): Record<string, unknown>[] {
  return native()
    .calls.filter((call) => call.name === 'api_request' && call.args.method === 'POST' && call.args.path === path)
    .map((call) => call.args.body as Record<string, unknown>)
}

/** How often a command other than a service call was invoked. */
export function commandCount(name: Exclude<CommandName, 'api_request'>): number {
  return native().calls.filter((call) => call.name === name).length
}

/** Lets every pending promise chain run to its end. */
export async function settle(rounds = 30): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}

/** A promise whose outcome the test decides later. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** Text with its runs of white space (the full-width space too) made single spaces and the ends trimmed. */
export function plainText(text: string): string {
  return text.replace(/\s+/g, ' ').trim()
}

/**
 * The elements under `within` (a `button` unless another selector is given) whose text is `text`,
 * white space compared as `plainText` has it.
 */
export function allByText(within: Pick<VueWrapper, 'findAll'>, text: string, selector = 'button') {
  const wanted = plainText(text)
  return within.findAll(selector).filter((element) => plainText(element.text()) === wanted)
}

/** The first element whose text is `text`; fails when there is none. */
export function byText(within: Pick<VueWrapper, 'findAll'>, text: string, selector = 'button') {
  const found = allByText(within, text, selector)
  if (found.length === 0) throw new Error(`no ${selector} "${text}"`)
  return found[0]
}

/** Clicks the control whose text is `text` and lets the work it starts run. */
export async function press(within: Pick<VueWrapper, 'findAll'>, text: string, selector = 'button') {
  await byText(within, text, selector).trigger('click')
  await settle()
}

/** A key pressed where the keyboard focus is, as the keyboard would send it. */
export function keyDown(key: string, shiftKey = false): void {
  ;(document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true }))
}

/** Focuses a control and presses it, as a keyboard user does; returns its element. */
export async function pressFocused(control: { element: Element; trigger(event: string): Promise<void> }): Promise<HTMLElement> {
  const element = control.element as HTMLElement
  element.focus()
  await control.trigger('click')
  await settle()
  return element
}

/** The open dialog's text, or '' when none is open. */
export function dialogText(wrapper: VueWrapper): string {
  const dialog = wrapper.find('[role="dialog"]')
  return dialog.exists() ? dialog.text() : ''
}

export const SIMULATION = {
  status: 'UP',
  version: '2.0.0',
  environment: 'SIMULATION',
  realFunds: false,
  liveTrading: false,
  payoutLimit: '0.000000',
}

export const DEVICE = '0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b'

export const BRIDGE_HEALTH = { version: '2.0.0', simulation: true, driver: 'memory', liveTrading: false, realFunds: false, launch: 'exe' }

/** The moment every test's clock stands at unless it moves it. */
export const NOW = Date.UTC(2026, 0, 10, 8)

/** A premium order as the service answers it, passing every check; tests change one field at a time. */
export function premiumOrder(change: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 1,
    uid: 2,
    purpose: 'PREMIUM',
    orderNo: 'D-0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b',
    address: '0xAbCdEf' + '1'.repeat(34),
    amount: '25.5',
    contract: PREMIUM_CONTRACT,
    addressVersion: 3,
    network: 42161,
    decimals: 6,
    createdAt: '2026-01-01T00:00:00Z',
    expiresAt: '2026-01-01T00:30:00Z',
    status: 'PENDING',
    ...change,
  }
}

/** The same order as the page reads it. */
export function premiumOrderRecord(change: Record<string, unknown> = {}): PremiumOrder {
  return parsePremiumOrder(premiumOrder(change))
}

export const STORED_SESSION = { id: 7, username: 'trader', deviceId: DEVICE, expiresAt: '2026-02-01T00:00:00Z', permissions: [] }

/** An overview answer whose server time is the test clock's. */
export function overviewAnswer(change: Record<string, unknown> = {}): Record<string, unknown> {
  return { serverTime: new Date(NOW).toISOString(), openGroups: 0, unread: 0, assets: { available: '1250.50' }, ...change }
}

export interface AppFixture {
  /** The stored session, which "/auth/me" also answers; none stored when null. */
  session?: Record<string, unknown> | null
  overview?: Record<string, unknown>
  workspace?: unknown
}

/**
 * Serves a device whose stored session the service confirms, a healthy simulation service and
 * successful synchronisations; tests change single answers afterwards.
 */
export function serveSignedIn({ session = STORED_SESSION, overview = overviewAnswer(), workspace = { pairs: [] } }: AppFixture = {}) {
  const fake = native()
  fake.commands.session_read = () => session ?? {}
  fake.commands.device_id = () => DEVICE
  fake.commands.session_clear = () => null
  fake.commands.bridge_health = () => BRIDGE_HEALTH
  fake.service['GET /health'] = () => SIMULATION
  fake.service['GET /auth/me'] = () => session ?? STORED_SESSION
  fake.service['GET /users/overview'] = () => overview
  fake.service['GET /trading/workspace'] = () => workspace
  fake.service['POST /auth/logout'] = () => ({ ok: true })
}

/**
 * The root shell, started with `fixture`'s stored session and service once start-up has run;
 * `arrange` changes single answers before it starts.
 */
export async function mountApp(fixture: AppFixture = {}, arrange: (fake: FakeNative) => void = () => {}): Promise<VueWrapper> {
  serveSignedIn(fixture)
  arrange(native())
  return startApp()
}

/**
 * The root shell against whatever the fake serves now, once start-up has run. The shell is
 * loaded on first use, so that the tests of pure rules do not load every view.
 */
export async function startApp(): Promise<VueWrapper> {
  const { default: App } = await import('../src/App.vue')
  const wrapper = mount(App, { attachTo: document.body })
  await settle()
  return wrapper
}

export interface MountedView {
  wrapper: VueWrapper
  /** Moves the shell's clock the view reads. */
  setNow(now: number): void
  /** The shell's bridge check the view reads and runs. */
  bridge: BridgeCheck
  /** Every text the top bar's terminal label took since the view was mounted. */
  terminalLabels: string[]
}

/** A view mounted as the shell shows it, with the shell's clock (at `now`) and bridge check. */
export async function mountView(component: Component, props: Record<string, unknown>, { now = NOW } = {}): Promise<MountedView> {
  const clock = ref(now)
  const bridge = useBridgeCheck()
  const terminalLabels: string[] = []
  watch(bridge.label, (label) => terminalLabels.push(label), { flush: 'sync' })
  const wrapper = mount(component, {
    props,
    attachTo: document.body,
    global: { provide: { [CLOCK_KEY as symbol]: clock, [BRIDGE_CHECK_KEY as symbol]: bridge } },
  })
  await settle()
  return {
    wrapper,
    setNow: (value) => {
      clock.value = value
    },
    bridge,
    terminalLabels,
  }
}

/**
 * Reads a QR code drawn by the page back into its text: the SVG's modules are painted into a
 * bitmap, four pixels a module, which an independent decoder reads.
 */
export function decodeQr(svg: Element): string | null {
  const extent = Number(svg.getAttribute('viewBox')?.split(' ')[2])
  const path = svg.querySelector('path')?.getAttribute('d') ?? ''
  const scale = 4
  const size = extent * scale
  const pixels = new Uint8ClampedArray(size * size * 4).fill(255)
  for (const [, x, y] of path.matchAll(/M(\d+) (\d+)h1v1h-1z/g)) {
    for (let dy = 0; dy < scale; dy++) {
      for (let dx = 0; dx < scale; dx++) {
        const at = ((Number(y) * scale + dy) * size + Number(x) * scale + dx) * 4
        pixels[at] = pixels[at + 1] = pixels[at + 2] = 0
      }
    }
  }
  return jsQR(pixels, size, size)?.data ?? null
}
