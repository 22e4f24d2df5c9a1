// The same first-frame probe as the framework page, with nothing loaded.
requestAnimationFrame(() => setTimeout(() => { window.translatedPaintMs = performance.now(); }, 0));
