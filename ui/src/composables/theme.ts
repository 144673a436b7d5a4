// The page's one preference: the colour theme, kept in local storage under "kelo-theme" and
// applied through the root element's data-theme attribute, which the stylesheet reads.

export type Theme = 'dark' | 'light' | 'system'

export const THEME_KEY = 'kelo-theme'

export function isTheme(value: unknown): value is Theme {
  return value === 'dark' || value === 'light' || value === 'system'
}

/** The stored value, or null when nothing is stored or storage cannot be read. */
export function readStoredTheme(): string | null {
  try {
    return window.localStorage.getItem(THEME_KEY)
  } catch {
    return null
  }
}

/** Stores and applies an accepted theme and returns it; any other value changes nothing. */
export function applyTheme(value: unknown): Theme | null {
  if (!isTheme(value)) return null
  try {
    window.localStorage.setItem(THEME_KEY, value)
  } catch {
    // Storage can be refused (for example when full); the theme still applies to this run.
  }
  document.documentElement.dataset.theme = value
  return value
}
