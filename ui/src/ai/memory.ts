// A stored memory as the back end lists it.
export interface MemoryDto {
  id: number;
  category: string;
  subject: string;
  text: string;
  source: string;
}
