// Production build of the embedded application. Everything the page needs is
// emitted as files (nothing inlined as data: URLs, no inline scripts), because
// the page runs under a content-security policy that allows only its own origin.
// Build settings arrive in the environment: TOVREN_SUPPORT_PHONE, the support
// telephone number of the help menu (src/chrome/supportPhone.ts).
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const buildEnvironment: Record<string, string | undefined> = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};

export default defineConfig({
  base: "/",
  plugins: [react()],
  define: { __TOVREN_SUPPORT_PHONE__: JSON.stringify(buildEnvironment.TOVREN_SUPPORT_PHONE ?? "") },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
    reportCompressedSize: false,
    // The application is one script (inlineDynamicImports), which the program
    // serves from its own memory rather than over a network: the advice to
    // split a chunk past 500 kB does not apply. The limit (in kB) lies at
    // about twice the script's size (1.15 MB), so a script that doubles is
    // still reported.
    chunkSizeWarningLimit: 2400,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
});
