/// <reference types="vitest/config" />
import { defineConfig, type HtmlTagDescriptor, type Plugin } from "vite";
import type { OutputBundle, OutputChunk } from "rollup";
import react from "@vitejs/plugin-react";

// Every surface draws with the same half of the entry (React and the
// component library, loaded by the entry on demand). The page asks for it,
// and the chunks it imports, while the entry itself is still arriving.
function preloadDrawingHalf(): Plugin {
  return {
    name: "tervo:preload-drawing-half",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx): HtmlTagDescriptor[] {
        const bundle: OutputBundle | undefined = ctx.bundle;
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === "chunk");
        const start = chunks.find((c) => c.facadeModuleId?.endsWith("/src/boot/render.tsx"));
        if (!start) throw new Error("the drawing half (src/boot/render.tsx) has no chunk of its own");
        const files = new Set<string>();
        const visit = (file: string) => {
          if (files.has(file)) return;
          files.add(file);
          const chunk = bundle[file];
          if (chunk?.type === "chunk") chunk.imports.forEach(visit);
        };
        visit(start.fileName);
        return [...files].map((file) => ({
          tag: "link",
          attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` },
          injectTo: "head",
        }));
      },
    },
  };
}

// The page is served from the program's own scheme under a policy that
// forbids inline scripts, eval and WebAssembly: one module entry, per-surface
// chunks loaded on demand, hashed file names.
export default defineConfig({
  base: "/",
  plugins: [react(), preloadDrawingHalf()],
  build: {
    outDir: process.env.TERVO_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
        // React in a chunk of its own; small shared modules are merged, so a
        // window's first load is a handful of requests rather than dozens.
        manualChunks: { react: ["react", "react-dom", "react-dom/client", "scheduler"] },
        experimentalMinChunkSize: 16_000,
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    // Tests import the modules they check on their own; on a machine busy
    // with a build, transforming a module can take longer than the default
    // five seconds, which is no failure of the module.
    testTimeout: 60_000,
  },
});
