// The interface's faces, loaded by the browser only for the characters the shown text uses: Archivo
// (its width axis) for Latin, Zen Kaku Gothic New in three weights for Japanese, and Noto Sans CJK in
// its regional forms (Japanese, simplified and traditional Chinese, Korean), which the page language
// picks between (faces.css). The packages' families are renamed for our styles when built
// (vite.config.ts); the lettering face and the fallbacks are declared in faces.css.
import "@fontsource-variable/archivo/wdth.css";
import "@fontsource/zen-kaku-gothic-new/500.css";
import "@fontsource/zen-kaku-gothic-new/700.css";
import "@fontsource/zen-kaku-gothic-new/900.css";
import "@fontsource-variable/noto-sans-jp/wght.css";
import "@fontsource-variable/noto-sans-sc/wght.css";
import "@fontsource-variable/noto-sans-tc/wght.css";
import "@fontsource-variable/noto-sans-kr/wght.css";
import "./faces.css";
