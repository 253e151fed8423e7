// Imported first by the entry, so the mark falls when the main script has
// arrived and begins to run. The start-up bench reads the page's marks.
performance.mark("startup-script-run");
