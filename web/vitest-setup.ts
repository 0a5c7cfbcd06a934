// Shared set-up of every web-tier test file.
export {};
