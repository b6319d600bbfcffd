export const app = "你好";
