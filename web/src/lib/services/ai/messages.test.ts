import { describe, expect, it } from 'vitest';
import { isToolFollowUp, splitImageMarkers, toWireMessages } from './messages';
import type { AiMessage } from './types';

const PNG = 'data:image/png;base64,AAAA';
const JPEG = 'data:image/jpeg;base64,BBBB';

describe('image markers', () => {
  it.each([
    {
      name: 'word, image, word',
      content: `olhe [Image: ${PNG}] aqui`,
      parts: [{ type: 'text', text: 'olhe' }, { type: 'image_url', image_url: { url: PNG } }, { type: 'text', text: 'aqui' }],
    },
    { name: 'only an image', content: `  [Image: ${PNG}]\n`, parts: [{ type: 'image_url', image_url: { url: PNG } }] },
    {
      name: 'two images in any letter case',
      content: `[image: ${PNG}][IMAGE: ${JPEG}]`,
      parts: [{ type: 'image_url', image_url: { url: PNG } }, { type: 'image_url', image_url: { url: JPEG } }],
    },
  ])('$name', ({ content, parts }) => {
    expect(splitImageMarkers([{ role: 'user', content }])[0].content).toEqual(parts);
  });

  it('leaves other roles and texts without a valid marker alone', () => {
    const messages: AiMessage[] = [
      { role: 'assistant', content: `[Image: ${PNG}]` },
      { role: 'user', content: '[Image: data:image/png;nobase64]' },
    ];
    expect(splitImageMarkers(messages)).toEqual(messages);
  });
});

describe('wire messages', () => {
  it('keep only what a provider reads', () => {
    const message: AiMessage = {
      role: 'assistant',
      content: 'x',
      id: 'i',
      eventId: 'e',
      error: true,
      suggestions: ['s'],
      subagentName: 'n',
      toolAttachments: [{ name: 'a', filename: 'b' }],
      chartData: {},
      tool_calls: [],
    };
    expect(toWireMessages([message])).toEqual([{ role: 'assistant', content: 'x', tool_calls: [] }]);
  });
});

describe('tool-loop follow-ups', () => {
  it.each([
    { name: 'a plain question', messages: [{ role: 'user' }], followUp: false },
    { name: 'tool results after the question', messages: [{ role: 'user' }, { role: 'assistant', tool_calls: [{}] }, { role: 'tool' }], followUp: true },
    { name: 'a new question after an earlier loop', messages: [{ role: 'user' }, { role: 'tool' }, { role: 'assistant' }, { role: 'user' }], followUp: false },
  ])('$name', ({ messages, followUp }) => {
    expect(isToolFollowUp(messages.map((m) => ({ content: '', ...m })) as AiMessage[])).toBe(followUp);
  });
});
