/** The theme of the score card: its colour names and its font family. */
/** @type {import('tailwindcss').Config} */
module.exports = {
  // Both templates; no extension, so the scan holds whatever the files are named.
  content: ['../templates/**/*'],
  theme: {
    extend: {
      // Each colour keeps the notation it is written in: a colour with
      // <alpha-value> takes an opacity modifier inside its own function, the
      // plain ones are rewritten to the blank-and-slash form where an
      // opacity variable is needed.
      colors: {
        'light-lavender': 'hsl(241, 100%, 89%)',
        'light-royal-blue': 'hsl(241, 81%, 54%)',
        'light-slate-blue': 'hsl(252, 100%, 67%)',
        'violet-blue': 'hsla(256, 72%, 46%, <alpha-value>)',
        'persian-blue': 'hsla(241, 72%, 46%, <alpha-value>)',
        'pale-blue': 'hsl(221, 100%, 96%)',
        'dark-gray-blue': 'hsl(224, 30%, 27%)',
        // The score card sets the triple per category row (an HSL triple
        // without commas), so the colour follows the row.
        'summary-item-color': 'hsl(var(--summary-item-color-var) / <alpha-value>)',
      },
      fontFamily: {
        sans: ['HankenGrotesk', 'sans-serif'],
      },
    },
  },
  plugins: [],
};
