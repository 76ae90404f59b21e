// Type notes for editors only. This module exports nothing and no page loads it: the shapes
// of shared records are documented where they are made (the service client, the bridge).
