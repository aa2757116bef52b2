// The words of the page's shell (shell.html), in English, as the
// catalogue (po/) has them: an element of the shell names its word by its
// key, data-word="key" for its text, data-word-ATTRIBUTE="key" for an
// attribute's value. make-page.mjs writes each into the shell in the
// page's first language, Portuguese, and hands them to language.js, which
// sets them in English when that is the page's language. Data alone: the
// page never runs this file.
({
  "title": N_("Potential of a charged bar"),
  "summary": N_("A Computational Physics program that draws the electric potential around a " +
                "charged bar."),
  "about": N_("A Computational Physics program that draws the electric potential around a bar " +
              "whose charge grows along it. Type the bar's length in the console and Enter."),
  "console": N_("The program's console"),
  "opening": N_("Opening the program…"),
  "screen": N_("Picture of the potential, not drawn yet"),
  "screen-keys": N_("With the picture focused, the arrow keys move a marker over it, a pixel at " +
                    "a time (ten with Shift), and the line below the picture tells that " +
                    "pixel's potential; the other keys go to the program."),
  "close": N_("Close"),
  "length": N_("The bar's length (m)"),
  "slider": N_("The bar's length, from 1 m to 1,000,000 m"),
  "field-lines": N_("Field lines"),
  "again": N_("Draw again"),
  "copy": N_("Copy the link"),
  "save": N_("Save the picture (PNG)"),
})
