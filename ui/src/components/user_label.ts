// How the signed-in user is named in the shell: avatar letter, name and "UID · id".
import type { SessionView } from '../core/types'

export function userName(session: SessionView | null | undefined): string {
  return typeof session?.username === 'string' ? session.username : ''
}

export function avatarLetter(session: SessionView | null | undefined): string {
  const first = Array.from(userName(session))[0]
  return first ? first.toUpperCase() : '?'
}

export function uidLabel(session: SessionView | null | undefined): string {
  return `UID · ${session?.id === undefined || session?.id === null ? '—' : String(session.id)}`
}
