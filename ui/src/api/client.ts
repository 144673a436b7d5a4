// The page's one way to the native core. Every service call and native command goes through
// these operations; nothing else touches the window's command bridge. The transport is swapped
// in tests.
import { parseBridgeHealth, type BridgeHealth } from './bridge'
import { ApiError, errorMessageOf } from './errors'
import { isRecord, type JsonRecord } from './fields'
import { newRequestId } from './request_id'
import { receivedSession, type SessionView } from './session'

/** The six native commands and the arguments each takes. */
export interface CommandArguments {
  device_id: Record<string, never>
  session_read: Record<string, never>
  session_save: { session: unknown }
  session_clear: Record<string, never>
  api_request: { path: string; method: HttpMethod; body?: Record<string, unknown> }
  bridge_health: Record<string, never>
}

export type CommandName = keyof CommandArguments
export type HttpMethod = 'GET' | 'POST'

/** Sends one command and settles with its result, or rejects with its error. */
export type CommandTransport = <N extends CommandName>(name: N, args: CommandArguments[N]) => Promise<unknown>

/** The window's command bridge: it resolves with the JSON text of the command's result. */
interface NativeBridge {
  invoke(name: string, args: object): Promise<unknown>
}

export const DEVICE_ID_OUTSIDE = '设备安全身份仅可在 Windows 客户端读取。'
export const BRIDGE_HEALTH_OUTSIDE = '本机桥接检测仅支持 Windows 客户端。'
export const SERVICE_OUTSIDE = '请使用 Windows 客户端。'
export const INVALID_PATH = '请求地址无效。'
export const SERVICE_FALLBACK = '操作未完成，请检查服务状态后重试。'
export const RESULT_UNREADABLE = '客户端命令结果无法交给页面。'

/** Paths whose 401 answer means wrong credentials rather than an expired session. */
const SIGN_IN_PATHS = new Set(['/auth/login', '/auth/register', '/auth/challenge'])

export const EXPIRED_EVENT = 'kelo-expired'

let override: CommandTransport | null | undefined

/**
 * Replaces the transport: a function to use it, null to behave as a plain browser page,
 * undefined to go back to the window's own command bridge.
 */
export function setCommandTransport(transport: CommandTransport | null | undefined): void {
  override = transport
}

function nativeBridge(): NativeBridge | null {
  const candidate = (globalThis as { keloNative?: unknown }).keloNative
  if (typeof candidate === 'object' && candidate !== null && typeof (candidate as NativeBridge).invoke === 'function') {
    return candidate as NativeBridge
  }
  return null
}

/**
 * A command's result from the JSON text the shell answers with. Carrying text into the page and
 * parsing it here costs a fraction of what carrying the value itself did. A reply that is not JSON
 * text fails as the shell's own failures do, with an `Error` carrying the sentence.
 */
function readResult(reply: unknown): unknown {
  if (typeof reply === 'string') {
    try {
      return JSON.parse(reply)
    } catch {
      // Text that is not JSON is refused below, as any other reply is.
    }
  }
  throw new Error(RESULT_UNREADABLE)
}

function currentTransport(): CommandTransport | null {
  if (override !== undefined) return override
  const bridge = nativeBridge()
  if (!bridge) return null
  // The arguments pass through JSON first, so the command receives exactly what JSON can carry
  // and a value that JSON cannot carry fails here, before anything is sent.
  return async (name, args) => readResult(await bridge.invoke(name, JSON.parse(JSON.stringify(args)) as object))
}

/**
 * A native command's failure as the command gave it. A command fails with a sentence; the shell
 * hands that sentence to the page wrapped in an `Error`, and callers must receive the bare text,
 * which they tell apart from an error object raised by the page itself.
 */
function commandFailure(failure: unknown): unknown {
  if (failure instanceof Error && !(failure instanceof ApiError) && failure.message.length > 0) return failure.message
  return failure
}

/** Runs one command other than `api_request`; its failure reaches the caller as its text. */
async function runCommand<N extends Exclude<CommandName, 'api_request'>>(
  transport: CommandTransport,
  name: N,
  args: CommandArguments[N],
): Promise<unknown> {
  try {
    return await transport(name, args)
  } catch (failure) {
    throw commandFailure(failure)
  }
}

/** Whether the page runs inside the client window. */
export function insideDesktopShell(): boolean {
  return currentTransport() !== null
}

/** The device identity text. */
export async function readDeviceId(): Promise<string> {
  const transport = currentTransport()
  if (!transport) throw new ApiError(DEVICE_ID_OUTSIDE)
  const id = await runCommand(transport, 'device_id', {})
  return typeof id === 'string' ? id : ''
}

/**
 * The stored session view, or null when none is stored or the stored one is unusable: its `id`
 * must be present and not zero and its `expiresAt` must parse. An `id` of another kind reads as
 * a view without id, which matches no service answer.
 */
export async function readSession(): Promise<SessionView | null> {
  const transport = currentTransport()
  if (!transport) return null
  const stored = await runCommand(transport, 'session_read', {})
  if (!isRecord(stored)) return null
  const { id, expiresAt } = stored
  if (id === undefined || id === null || id === 0) return null
  if (typeof expiresAt !== 'string' || !Number.isFinite(Date.parse(expiresAt))) return null
  return receivedSession(stored)?.view ?? null
}

/** Asks the core to store the session view received with a sign-in answer, as it was received. */
export async function saveSession(session: JsonRecord): Promise<void> {
  const transport = currentTransport()
  if (!transport) return
  await runCommand(transport, 'session_save', { session })
}

/** Removes the stored session. */
export async function clearSession(): Promise<void> {
  const transport = currentTransport()
  if (!transport) return
  await runCommand(transport, 'session_clear', {})
}

/** The local bridge's health result; null when the command gave no record. */
export async function readBridgeHealth(): Promise<BridgeHealth | null> {
  const transport = currentTransport()
  if (!transport) throw new ApiError(BRIDGE_HEALTH_OUTSIDE)
  return parseBridgeHealth(await runCommand(transport, 'bridge_health', {}))
}

/** The body of a change request. */
export type RequestBody = Record<string, unknown>

export interface ServiceOptions {
  query?: Record<string, unknown>
  body?: RequestBody
}

/** Whether a service path is one the page may send: absolute, not protocol-relative, no dot segments. */
export function isServicePath(path: string): boolean {
  if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//')) return false
  return path.split('/').every((segment) => segment !== '.' && segment !== '..')
}

/** The query string for the options' entries, in their order, skipping absent and empty values. */
export function queryString(query: Record<string, unknown> | undefined): string {
  if (!query) return ''
  const params = new URLSearchParams()
  for (const [key, value] of Object.entries(query)) {
    if (value === undefined || value === null || value === '') continue
    params.append(key, String(value))
  }
  const text = params.toString()
  return text ? `?${text}` : ''
}

const STATUS_PREFIX = /^(\d{3}):/

/**
 * Calls the remote service through the native gateway and yields its JSON answer unchanged, for
 * the endpoint modules beside this one to read. A POST body always carries a request number; a
 * failure becomes an `ApiError`.
 */
export async function callService(path: string, method: HttpMethod = 'GET', options: ServiceOptions = {}): Promise<unknown> {
  if (!isServicePath(path)) throw new ApiError(INVALID_PATH)
  const target = path + queryString(options.query)
  let body: Record<string, unknown> | undefined
  if (options.body) {
    body = { ...options.body }
    if (method === 'POST' && (body.requestId === undefined || body.requestId === null || body.requestId === '')) {
      body.requestId = newRequestId()
    }
  }
  const transport = currentTransport()
  if (!transport) throw new ApiError(SERVICE_OUTSIDE)
  try {
    const args: CommandArguments['api_request'] = body ? { path: target, method, body } : { path: target, method }
    return await transport('api_request', args)
  } catch (failure) {
    throw toApiError(failure, path)
  }
}

function toApiError(failure: unknown, path: string): ApiError {
  const message = errorMessageOf(failure, SERVICE_FALLBACK)
  if (message.startsWith('401:') && !SIGN_IN_PATHS.has(path)) {
    globalThis.dispatchEvent?.(new Event(EXPIRED_EVENT))
  }
  const prefix = STATUS_PREFIX.exec(message)
  if (!prefix) return new ApiError(message)
  // A status with nothing after it still needs a sentence the user can read.
  const text = message.slice(prefix[0].length) || SERVICE_FALLBACK
  const status = Number(prefix[1])
  return status === 0 ? new ApiError(text) : new ApiError(text, status)
}
