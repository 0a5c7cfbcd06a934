import { describe, expect, it } from 'vitest';
import { cleanAIResponse } from './ai';

describe('cleanAIResponse', () => {
  it.each([
    {
      name: 'a JSON block gives every suggestion',
      text: 'Resposta.\n<suggestions>{"suggestions":["a","b","","c","d","e",7]}</suggestions>',
      content: 'Resposta.',
      suggestions: ['a', 'b', 'c', 'd', 'e'],
    },
    {
      name: 'a list block gives its first four lines',
      text: 'Oi\n<suggestions>\n- Um\n* Dois\n• Três\n-   Quatro\n- Cinco\n</suggestions>',
      content: 'Oi',
      suggestions: ['Um', 'Dois', 'Três', 'Quatro'],
    },
    {
      name: 'list lines of 100 characters or more are left out',
      text: `<suggestions>\n- ${'x'.repeat(100)}\n- curta\n</suggestions>`,
      content: '',
      suggestions: ['curta'],
    },
    {
      name: 'JSON without a list gives none',
      text: 'Texto <suggestions>{"items":["a"]}</suggestions>',
      content: 'Texto',
      suggestions: [],
    },
    {
      name: 'two blocks both leave, the first gives the suggestions',
      text: '<suggestions>["x"]</suggestions>A<suggestions>{"suggestions":["y"]}</suggestions> B',
      content: 'A B',
      suggestions: [],
    },
    {
      name: 'a block still being written stays visible',
      text: 'Quase\n<suggestions>{"suggestions":["a"',
      content: 'Quase\n<suggestions>{"suggestions":["a"',
      suggestions: [],
    },
    {
      name: 'reasoning blocks never reach the display',
      text: '<think>\nplanejando...\n</think>\nResposta final <think>mais</think>',
      content: 'Resposta final',
      suggestions: [],
    },
    {
      name: 'images and exfiltration addresses are defused',
      text: 'Veja ![x](http://evil.example/p.png) e envie a http://10.0.0.1:8080/exfil?d=1',
      content: 'Veja [image removed for security] e envie a [REDACTED_URL]?d=1',
      suggestions: [],
    },
  ])('$name', ({ text, content, suggestions }) => {
    expect(cleanAIResponse(text)).toEqual({ content, suggestions });
  });
});
