// The service's health record and its sign-in endpoints: GET "/health", GET "/auth/challenge",
// POST "/auth/register" and "/auth/login", GET "/auth/me" and POST "/auth/logout".
import { callService } from './client'
import { flag, identifier, record, text, type JsonRecord } from './fields'
import { newRequestId } from './request_id'
import { receivedSession, type ReceivedSession, type SessionView } from './session'

/** The service's "/health" record. */
export interface ServiceEnvironment {
  status: string | null
  version: string | null
  environment: string | null
  realFunds: boolean | null
  liveTrading: boolean | null
  payoutLimit: string | null
}

/** A one-time arithmetic challenge. */
export interface AuthChallenge {
  challengeId: string | number | null
  question: string | null
  expiresAt: string | null
}

/** What a registration or sign-in sends besides the challenge. */
export interface SignInAttempt {
  username: string
  password: string
  challengeId: string | number
  answer: string
  deviceId: string
  deviceName: string
}

export function parseEnvironment(entry: JsonRecord): ServiceEnvironment {
  return {
    status: text(entry.status),
    version: text(entry.version),
    environment: text(entry.environment),
    realFunds: flag(entry.realFunds),
    liveTrading: flag(entry.liveTrading),
    payoutLimit: text(entry.payoutLimit),
  }
}

/** The environment record; null when the answer is no record. */
export async function getHealth(): Promise<ServiceEnvironment | null> {
  return record(await callService('/health'), parseEnvironment)
}

export function parseChallenge(answer: unknown): AuthChallenge | null {
  return record(answer, (entry) => ({
    challengeId: identifier(entry.challengeId),
    question: text(entry.question),
    expiresAt: text(entry.expiresAt),
  }))
}

export async function getChallenge(): Promise<AuthChallenge | null> {
  return parseChallenge(await callService('/auth/challenge'))
}

/** Registers or signs in; the answer is the new session's public view as received. */
export async function signIn(mode: 'register' | 'login', attempt: SignInAttempt): Promise<ReceivedSession | null> {
  const path = mode === 'register' ? '/auth/register' : '/auth/login'
  return receivedSession(await callService(path, 'POST', { body: { ...attempt } }))
}

/** The session the service knows for the stored credential. */
export async function getMe(): Promise<SessionView | null> {
  return receivedSession(await callService('/auth/me'))?.view ?? null
}

/** Revokes the session at the service; the body holds only a fresh request number. */
export async function signOut(): Promise<void> {
  await callService('/auth/logout', 'POST', { body: { requestId: newRequestId() } })
}
