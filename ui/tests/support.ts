// A replaced command seam for component and client tests: it answers each command from a table of
// handlers and records every call it receives.
import type { CommandArguments, CommandName, CommandTransport } from '../src/core/command_client'
import jsQR from 'jsqr'
import { PREMIUM_CONTRACT } from '../src/core/validators'

export interface RecordedCall {
  name: CommandName
  args: Record<string, unknown>
}

export type ServiceHandler = (body: Record<string, unknown> | undefined, path: string) => unknown

export interface FakeNative {
  transport: CommandTransport
  calls: RecordedCall[]
  /** Handlers by "METHOD /path" (the path with its query); a thrown value rejects the call. */
  service: Record<string, ServiceHandler>
  commands: Partial<Record<Exclude<CommandName, 'api_request'>, (args: Record<string, unknown>) => unknown>>
  serviceCalls(): string[]
}

export function fakeNative(): FakeNative {
  const fake: FakeNative = {
    calls: [],
    service: {},
    commands: {},
    serviceCalls: () =>
      fake.calls
        .filter((call) => call.name === 'api_request')
        .map((call) => `${call.args.method as string} ${call.args.path as string}`),
    transport: async <N extends CommandName>(name: N, args: CommandArguments[N]) => {
      const plain = args as Record<string, unknown>
      fake.calls.push({ name, args: plain })
      if (name === 'api_request') {
        const key = `${plain.method as string} ${plain.path as string}`
        const handler = fake.service[key]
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

export const SIMULATION = {
  status: 'UP',
  version: '2.0.0',
  environment: 'SIMULATION',
  realFunds: false,
  liveTrading: false,
  payoutLimit: '0.000000',
}

export const DEVICE = '0b7e6c2a-4f1d-4c3e-9a5b-1c2d3e4f5a6b'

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

/** A premium order that passes every check; tests change one field at a time. */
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
