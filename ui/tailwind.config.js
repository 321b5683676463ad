// Utility classes over named colour roles. Each role is a CSS variable whose
// light and dark values live in src/styles/index.css, so the `dark` class on
// the document root switches the whole palette at once.
/** @type {import('tailwindcss').Config} */
const role = (name) => `rgb(var(--c-${name}) / <alpha-value>)`;

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: {
    extend: {
      colors: {
        surface: { DEFAULT: role("surface"), raised: role("surface-raised"), sunken: role("surface-sunken") },
        ink: { DEFAULT: role("ink"), muted: role("ink-muted"), inverse: role("ink-inverse") },
        line: role("line"),
        accent: { DEFAULT: role("accent"), wash: role("accent-wash"), ink: role("accent-ink") },
        success: { DEFAULT: role("success"), wash: role("success-wash") },
        warning: { DEFAULT: role("warning"), wash: role("warning-wash") },
        danger: { DEFAULT: role("danger"), wash: role("danger-wash") },
        info: { DEFAULT: role("info"), wash: role("info-wash") },
        status: {
          matched: role("status-matched"),
          unmatched: role("status-unmatched"),
          conflict: role("status-conflict"),
          "not-matchable": role("status-not-matchable"),
          "not-applicable": role("status-not-applicable"),
        },
      },
      fontFamily: {
        sans: ['"Tovren Arabic Sans"', '"Segoe UI"', "Tahoma", "system-ui", "sans-serif"],
        mono: ['"Tovren Arabic Script"', "ui-monospace", '"DejaVu Sans Mono"', "Menlo", "Consolas", "monospace"],
      },
      transitionDuration: {
        instant: "var(--motion-instant)",
        fast: "var(--motion-fast)",
        base: "var(--motion-base)",
        slow: "var(--motion-slow)",
        exit: "var(--motion-exit)",
      },
    },
  },
  plugins: [],
};
