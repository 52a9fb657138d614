// Typed text boxes: the text being typed on the canvas and its commit.

/** Commits the text box being typed on the canvas, if any. */
export async function commitTyping(): Promise<void> {}
