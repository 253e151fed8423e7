// Lint for the page, its tests and the browser benchmarks. Formatting is
// Prettier's job; these rules catch mistakes.
import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["build/**", "dist/**", "node_modules/**", "**/fixtures/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // Control characters are matched on purpose where text is escaped for
      // other formats; full-width spaces are part of the Japanese texts.
      "no-control-regex": "off",
      "no-irregular-whitespace": ["error", { skipStrings: true, skipTemplates: true, skipJSXText: true }],
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    // After an HTML drag and drop WebKit loses the next pointerdown and
    // delivers only the mousedown: a control that started a drag on
    // pointerdown would not start on that press.
    files: ["ui/**/*.{ts,tsx}"],
    ignores: ["**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-syntax": [
        "error",
        {
          selector: "JSXAttribute[name.name=/^onPointerDown/]",
          message:
            "WebKit drops the first pointerdown after an HTML drag: start a drag on mousedown (views/pressDrag).",
        },
        {
          selector: "CallExpression[callee.property.name='addEventListener'][arguments.0.value='pointerdown']",
          message:
            "WebKit drops the first pointerdown after an HTML drag: start a drag on mousedown (views/pressDrag).",
        },
      ],
    },
  },
);
