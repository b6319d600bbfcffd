/// <reference types="vite/client" />

// The lunar-calendar package ships no type declarations; its users type what they read.
declare module 'lunar-javascript';
