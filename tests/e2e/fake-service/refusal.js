/** Thrown by an endpoint to answer with a failure envelope, as the service does for bad input. */
export class Refusal extends Error {}
