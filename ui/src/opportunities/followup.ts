// The instruction for chasing a thread the buyer has not answered; the command bar uses it too.
export const FOLLOWUP_INSTRUCTION =
  "This is a FOLLOW-UP: I emailed them but haven't heard back in over two weeks. Write a short, warm, polite nudge that gently checks in and asks whether they had a chance to look at my previous message — reference the topic of the thread so it's clearly a continuation, keep it brief and low-pressure, and invite a quick reply.";
